export interface SettingsModalProps {
  open: boolean;
  onClose(): void;
  /** The section to show for this opening only; without one the last shown section. */
  initialSection?: string;
}
export type SettingsDialogProps = SettingsModalProps;

// Placeholder: the settings window arrives later.
export function SettingsModal(_props: SettingsModalProps) {
  return null;
}
export const SettingsDialog = SettingsModal;
