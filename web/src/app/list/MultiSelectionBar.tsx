export interface MultiSelectionBarProps {
  count: number;
  onArchive(): void;
  onTrash(): void;
  onDeselect(): void;
}

// Placeholder: the multi-selection bar arrives with the bulk actions.
export function MultiSelectionBar(_props: MultiSelectionBarProps) {
  return null;
}
