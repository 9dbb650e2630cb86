export interface UndoBarProps {
  durationMs: number;
  onUndo(): void;
  onComplete(): void;
}
export type UndoSendBarProps = UndoBarProps;

// Placeholder: the send-undo bar arrives later.
export function UndoBar(_props: UndoBarProps) {
  return null;
}
export const UndoSendBar = UndoBar;
