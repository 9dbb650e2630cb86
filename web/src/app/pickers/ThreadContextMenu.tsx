/** Where the menu opened and for which thread; null while it is hidden. */
export interface ThreadContextMenuState {
  threadId: string;
  x: number;
  y: number;
}

export interface ThreadContextMenuProps {
  state: ThreadContextMenuState | null;
  onClose(): void;
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onMove(): void;
  onSnooze(): void;
  onUnsnooze(): void;
  onCreateTask(): void;
  hasLinkedTask: boolean;
  onMarkUnread(): void;
  onArchive(): void;
  onTrash(): void;
  multiCount: number;
  isSnoozedView: boolean;
}

// Placeholder: the thread context menu arrives later.
export function ThreadContextMenu(_props: ThreadContextMenuProps) {
  return null;
}
