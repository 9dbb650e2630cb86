/** One thread in an earlier mail list: sender, subject, snippet, date and the thread's marks. */
import { BellRing, Paperclip, Pin, Star, VolumeX } from "lucide-react";
import { memo, useState, type DragEvent, type MouseEvent } from "react";
import type { Thread } from "../../core/data/threads";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore, type EmailDensity } from "../../stores/uiStore";
import { joinClasses } from "../Button";
import { useCurrentView } from "../routeState";
import { SenderAvatar } from "./SenderAvatar";
import { formatListDate } from "./threadDates";

/** What a dragged row carries to the sidebar's drop targets. */
export const THREAD_DRAG_TYPE = "application/x-dariv-threads";

export const CATEGORY_BADGES: Record<string, string> = {
  Updates: "bg-yellow-500/15 text-yellow-600 dark:text-yellow-400",
  Promotions: "bg-green-500/15 text-green-600 dark:text-green-400",
  Social: "bg-purple-500/15 text-purple-600 dark:text-purple-400",
  Newsletters: "bg-orange-500/15 text-orange-600 dark:text-orange-400",
};

const PADDING: Record<EmailDensity, string> = { compact: "px-3 py-1.5", default: "px-4 py-3", spacious: "px-4 py-4" };

export interface ThreadRowProps {
  thread: Thread;
  isSelected: boolean;
  onClick: (thread: Thread) => void;
  onContextMenu?: (event: MouseEvent, threadId: string) => void;
  category?: string;
  showCategoryBadge?: boolean;
  hasFollowUp?: boolean;
}

export const threadSender = (t: Pick<Thread, "fromName" | "fromAddress">) => t.fromName || t.fromAddress || "Unknown";

export const threadRowLabel = (t: Thread) => `${t.isRead ? "" : "Unread "}email from ${threadSender(t)}: ${t.subject || "(No subject)"}`;

function ThreadRowView({ thread, isSelected, onClick, onContextMenu, category, showCategoryBadge, hasFollowUp }: ThreadRowProps) {
  const inSelection = useThreadStore((s) => s.selectedThreadIds.has(thread.id));
  const density = useUiStore((s) => s.emailDensity);
  const view = useCurrentView();
  const [dragging, setDragging] = useState(false);

  const click = (event: MouseEvent) => {
    const store = useThreadStore.getState();
    if (event.shiftKey) {
      event.preventDefault();
      store.selectThreadRange(thread.id);
    } else if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      store.toggleThreadSelection(thread.id);
    } else if (store.selectedThreadIds.size > 0) store.toggleThreadSelection(thread.id);
    else onClick(thread);
  };

  const dragStart = (event: DragEvent) => {
    const selection = useThreadStore.getState().selectedThreadIds;
    const threadIds = selection.has(thread.id) ? [...selection] : [thread.id];
    event.dataTransfer.setData(THREAD_DRAG_TYPE, JSON.stringify({ id: `thread-${thread.id}`, threadIds, sourceLabel: view }));
    event.dataTransfer.effectAllowed = "move";
    setDragging(true);
  };

  const badge = showCategoryBadge && category && category !== "Primary" ? CATEGORY_BADGES[category] : undefined;
  const unread = !thread.isRead;

  return (
    <button
      type="button"
      draggable
      onDragStart={dragStart}
      onDragEnd={() => setDragging(false)}
      onClick={click}
      onContextMenu={(e) => onContextMenu?.(e, thread.id)}
      aria-label={threadRowLabel(thread)}
      aria-selected={isSelected}
      data-thread-row={thread.id}
      className={joinClasses(
        "w-full flex gap-3 text-left border-b border-border-secondary hover-lift press-scale",
        PADDING[density],
        dragging ? "opacity-50" : inSelection ? "bg-accent/10" : isSelected ? "bg-bg-selected" : "hover:bg-bg-hover",
        thread.labelIds.includes("SPAM") && "bg-red-500/5",
      )}
    >
      <SenderAvatar email={thread.fromAddress} name={thread.fromName} size={density} accountId={thread.accountId} isMultiSelected={inSelection} isRead={thread.isRead} />
      <span className="flex-1 min-w-0">
        <span className="flex items-baseline gap-2">
          <span className={joinClasses("flex-1 truncate text-sm text-text-primary", unread && "font-semibold")}>{threadSender(thread)}</span>
          <span className="text-xs text-text-tertiary shrink-0">{formatListDate(thread.lastMessageAt)}</span>
        </span>
        <span className={joinClasses("block truncate text-sm", unread ? "text-text-primary" : "text-text-secondary")}>{thread.subject || "(No subject)"}</span>
        {density !== "compact" && (
          <span className="flex items-center gap-1.5 text-xs text-text-tertiary">
            <span className="flex-1 truncate">{thread.snippet}</span>
            {badge && <span className={`px-1.5 rounded text-[10px] font-medium ${badge}`}>{category}</span>}
            {hasFollowUp && <BellRing size={12} aria-label="Follow-up reminder set"><title>Follow-up reminder set</title></BellRing>}
            {thread.isMuted && <VolumeX size={12} aria-label="Muted"><title>Muted</title></VolumeX>}
            {thread.isPinned && <Pin size={12} fill="currentColor" aria-label="Pinned"><title>Pinned</title></Pin>}
            {thread.hasAttachments && <Paperclip size={12} aria-label="Has attachments"><title>Has attachments</title></Paperclip>}
            {thread.isStarred && <Star size={12} fill="currentColor" className="text-warning" aria-label="Starred"><title>Starred</title></Star>}
            {thread.messageCount > 1 && <span className="px-1.5 rounded-full bg-bg-tertiary text-[10px]" data-count-pill>{thread.messageCount}</span>}
          </span>
        )}
      </span>
    </button>
  );
}

export const ThreadRow = memo(ThreadRowView);
