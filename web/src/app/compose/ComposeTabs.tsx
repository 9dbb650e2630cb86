/** A minimised compose window as its tab shows it. */
export interface ComposeTab {
  id: string;
  preview: string;
}

export interface ComposeTabsProps {
  tabs: ComposeTab[];
  onRestore(id: string): void;
  onDiscard(id: string): void;
}

// Placeholder: the tabs of minimised compose windows arrive with the compose windows.
export function ComposeTabs(_props: ComposeTabsProps) {
  return null;
}
