import type { SyncStatus } from "../reading/useConnectionStatus";
import type { V2View } from "./useV2Views";

export interface ViewBarProps {
  views: V2View[];
  activeId: string;
  onSelect(viewId: string): void;
  onReorder(viewIds: string[]): void;
  onAddView(): void;
  onOpenSearch(): void;
  onCompose(): void;
  sync: SyncStatus;
  accountId: string | null;
  searchOpen: boolean;
  searchQuery: string;
  searchLoading: boolean;
  onSearchChange(query: string): void;
  onSearchSubmit(): void;
  onCloseSearch(): void;
  onDropThread(threadId: string, fromAddress: string, viewId: string): void;
}

// Placeholder: the view bar arrives later.
export function ViewBar(_props: ViewBarProps) {
  return null;
}
