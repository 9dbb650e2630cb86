export interface SnoozePaletteProps {
  /** null while the picker is closed. */
  threadSubject: string | null;
  onPick(untilMs: number, label: string): void;
  onClose(): void;
}
export type SnoozePickerProps = SnoozePaletteProps;

// Placeholder: the snooze picker arrives later.
export function SnoozePalette(_props: SnoozePaletteProps) {
  return null;
}
export const SnoozePicker = SnoozePalette;
