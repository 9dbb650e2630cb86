import { memo, useMemo } from "react";
import type { ThreadMessage } from "../reading/useThreadMessages";
import { Avatar, formatListDate } from "../shared/helpers";

export interface MessageTreeProps {
  threadId: string;
  /** The thread's loaded messages, in any order. */
  messages: readonly ThreadMessage[];
  focusedMessageId: string | null;
  accountId: string | null;
  onSelect(threadId: string, messageId: string): void;
}

/** The messages of an expanded conversation under its row, newest first, each one a way into that message. */
function MessageTreeView({ threadId, messages, focusedMessageId, accountId, onSelect }: MessageTreeProps) {
  const newestFirst = useMemo(() => messages.slice().sort((a, b) => b.date - a.date), [messages]);
  return (
    <div className="v2-tree-container">
      {newestFirst.map((message, i) => {
        let className = "v2-tree-row";
        if (message.id === focusedMessageId) className += " is-focused";
        if (i === newestFirst.length - 1) className += " is-last";
        const name = message.from.name || message.from.email;
        return (
          <button
            key={message.id}
            type="button"
            className={className}
            onClick={(event) => {
              // The row above would take the click as a selection of the whole thread.
              event.stopPropagation();
              onSelect(threadId, message.id);
            }}
          >
            <span className="v2-tree-branch" aria-hidden="true">
              <span className="v2-tree-branch-v" />
              <span className="v2-tree-branch-h" />
              <span className="v2-tree-branch-dot" />
            </span>
            <Avatar email={message.from.email} name={message.from.name ?? ""} accountId={accountId ?? undefined} size="xs" />
            <span className="v2-tree-name">{name}</span>
            <span className="v2-tree-preview">{message.preview}</span>
            <span className="v2-mono v2-t-sm v2-tree-date">{formatListDate(message.date)}</span>
          </button>
        );
      })}
    </div>
  );
}

export const MessageTree = memo(MessageTreeView);
