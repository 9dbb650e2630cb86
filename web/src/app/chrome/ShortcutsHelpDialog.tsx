export interface ShortcutsHelpDialogProps {
  onClose(): void;
}
export type ShortcutsHelpProps = ShortcutsHelpDialogProps;

// Placeholder: the shortcuts help arrives later.
export function ShortcutsHelpDialog(_props: ShortcutsHelpDialogProps) {
  return null;
}
export const ShortcutsHelp = ShortcutsHelpDialog;
