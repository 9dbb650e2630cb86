export interface ProgressFooterProps {
  dark: boolean;
  onToggleDark(): void;
  onOpenShortcuts(): void;
}

// Placeholder: the progress footer arrives later.
export function ProgressFooter(_props: ProgressFooterProps) {
  return null;
}
