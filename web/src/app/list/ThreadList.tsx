import type { V2Message } from "../reading/useThreadMessages";
import type { V2Thread } from "./useV2Threads";

export interface ThreadListProps {
  threads: V2Thread[];
  messagesByThreadId: ReadonlyMap<string, V2Message[]>;
  activeThreadId: string | null;
  focusedMessageId: string | null;
  multiSelected: ReadonlySet<string>;
  expandedThreadIds: ReadonlySet<string>;
  accountId: string | null;
  onOpenPopout(threadId: string): void;
  onSelect(threadId: string): void;
  onSelectMessage(threadId: string, messageId: string): void;
  onToggleExpand(threadId: string): void;
  onToggleMulti(threadId: string): void;
  onRangeSelect(threadId: string): void;
  onContextMenu(threadId: string, x: number, y: number): void;
  loading: boolean;
  loadingLabel: string;
  viewId: string;
  isSearchActive: boolean;
  hasMore: boolean;
  onLoadMore(): void;
  backfillingFolder: boolean;
}

// Placeholder: the thread list arrives later.
export function ThreadList(_props: ThreadListProps) {
  return null;
}
