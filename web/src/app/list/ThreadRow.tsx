import { ChevronDown, ChevronRight, Clock, Mails, Paperclip, ShieldAlert, Star } from "lucide-react";
import { memo, type CSSProperties, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import { useT } from "../../locales";
import type { ThreadMessage } from "../reading/useThreadMessages";
import { cachedDateFormat } from "../shared/locale";
import { Avatar, currentLocale, formatListDate, writeThreadDragData } from "../shared/helpers";
import { MessageTree } from "./MessageTree";
import type { ListThread, V2Participant } from "./useV2Threads";

export interface ThreadRowProps {
  thread: ListThread;
  /** The thread's loaded messages, oldest first; often none. */
  messages: readonly ThreadMessage[];
  isActive: boolean;
  isExpanded: boolean;
  isMultiSelected: boolean;
  isHovered: boolean;
  focusedMessageId: string | null;
  accountId: string | null;
  /** The account's own address, left out of the sender line. */
  selfEmail: string | null;
  onSelect(threadId: string): void;
  onToggleExpand(threadId: string): void;
  onToggleMulti(threadId: string): void;
  onOpenPopout(threadId: string): void;
  onContextMenu(threadId: string, x: number, y: number): void;
  onRangeSelect?(threadId: string): void;
  onSelectMessage(threadId: string, messageId: string): void;
}

export interface RowSenders {
  /** The other people who wrote in the thread, newest first, each once. */
  senders: V2Participant[];
  /** Whose face the row shows. */
  avatarPerson: V2Participant | undefined;
}

const personKey = (person: V2Participant): string => (person.email ? person.email.toLowerCase() : (person.name ?? ""));
const personName = (person: V2Participant | undefined): string => (person ? person.name || person.email : "");

/**
 * The senders a row names: the loaded messages from newest to oldest, then the thread's
 * participants, without the user and with each address once whatever its letter case.
 */
export function rowSenders(
  thread: Pick<ListThread, "participants">,
  messages: readonly Pick<ThreadMessage, "from">[],
  selfEmail: string | null,
): RowSenders {
  const self = selfEmail?.toLowerCase() ?? null;
  const seen = new Set<string>();
  const senders: V2Participant[] = [];
  const consider = (person: V2Participant) => {
    const key = personKey(person);
    if (key === self || seen.has(key)) return;
    seen.add(key);
    senders.push(person);
  };
  for (let i = messages.length - 1; i >= 0; i--) consider(messages[i]!.from);
  for (const person of thread.participants) consider(person);
  const newest = messages[messages.length - 1]?.from;
  return { senders, avatarPerson: senders[0] ?? newest ?? thread.participants[0] };
}

const SNOOZE_RETURN: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" };

// A stored time out of the platform's range would make the formatter throw and take the row with it.
function snoozeReturnText(timestamp: number): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? "" : cachedDateFormat(currentLocale(), SNOOZE_RETURN).format(date);
}

// Rows without the button keep their avatar where the others have it.
const AVATAR_INDENT: CSSProperties = { marginLeft: 16 };
const NO_SUBJECT: CSSProperties = { color: "var(--v2-text-dim)", fontStyle: "italic" };
const SNOOZE_BADGE: CSSProperties = { color: "var(--v2-accent)" };

// The icons as elements made once: a row scrolled in keeps the icons of the row whose elements it
// took over, and an unchanged element is not drawn again.
const EXPANDED_ICON = <ChevronDown size={12} />;
const COLLAPSED_ICON = <ChevronRight size={12} />;
const COUNT_ICON = <Mails size={11} aria-hidden="true" />;
const SNOOZE_ICON = <Clock size={10} aria-hidden="true" />;
const STAR_ICON = <Star size={12} color="var(--v2-accent)" fill="var(--v2-accent)" aria-hidden="true" />;
const ATTACHMENT_ICON = <Paperclip size={12} aria-hidden="true" />;
const THREAT_COLOURS = { danger: "#A63D22", warn: "#8A6D3B" } as const;
const THREAT_ICONS = {
  danger: <ShieldAlert size={11} color={THREAT_COLOURS.danger} aria-hidden="true" />,
  warn: <ShieldAlert size={11} color={THREAT_COLOURS.warn} aria-hidden="true" />,
} as const;

function ThreadRowView(props: ThreadRowProps) {
  const { thread, messages, isActive, isExpanded, isMultiSelected, isHovered, selfEmail } = props;
  const t = useT();
  const id = thread.id;
  const count = thread.messageCount || messages.length || 1;
  const isConversation = count > 1;
  const { senders, avatarPerson } = rowSenders(thread, messages, selfEmail);

  let senderText: string;
  if (senders.length <= 1) senderText = personName(senders[0] ?? avatarPerson);
  else if (senders.length <= 3) senderText = senders.map(personName).join(", ");
  else senderText = t("k1H7a4", { names: senders.slice(0, 2).map(personName).join(", "), others: senders.length - 2 });

  // One formatting for the badge's title and label: a row is built on every step of a fast scroll.
  const countLabel = isConversation ? t("9PJyhO", { count }) : "";

  const subject = thread.subjectNormalized.trim() ? thread.subjectNormalized : "";

  let className = "v2-thread-row";
  if (isActive) className += " is-selected";
  if (thread.unread) className += " is-unread";
  if (isMultiSelected) className += " is-multi-selected";
  if (isHovered) className += " is-hover";

  const onClick = (event: MouseEvent) => {
    if (event.shiftKey && props.onRangeSelect) props.onRangeSelect(id);
    else if (event.ctrlKey || event.metaKey) props.onToggleMulti(id);
    else props.onSelect(id);
  };
  const onDoubleClick = (event: MouseEvent) => {
    event.stopPropagation();
    props.onOpenPopout(id);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    // Enter on the expand button inside is that button's own press.
    if (event.key !== "Enter" || event.target !== event.currentTarget) return;
    event.preventDefault();
    props.onOpenPopout(id);
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    // A row of the multi-selection opens the menu for the whole selection, so it must not replace it.
    if (!isMultiSelected) props.onSelect(id);
    props.onContextMenu(id, event.clientX, event.clientY);
  };
  const onDragStart = (event: DragEvent) => {
    const newest = messages[messages.length - 1]?.from;
    writeThreadDragData(event.dataTransfer, {
      threadId: id,
      fromAddress: newest?.email || avatarPerson?.email || "",
      subject: thread.subjectNormalized || "",
    });
  };

  const threat =
    thread.threatLevel === "danger"
      ? { icon: THREAT_ICONS.danger, title: t("wzkNVN") }
      : thread.threatLevel === "warn"
        ? { icon: THREAT_ICONS.warn, title: t("sPMYUH") }
        : null;

  // The row and its tree go straight into the list's box for the row: a wrapper would be one more
  // element to build and lay out for every row scrolled in.
  return (
    <>
      <div
        className={className}
        data-thread-id={id}
        role="row"
        aria-selected={isActive}
        tabIndex={0}
        draggable
        onClick={onClick}
        onDoubleClick={onDoubleClick}
        onKeyDown={onKeyDown}
        onContextMenu={onContextMenu}
        onDragStart={onDragStart}
      >
        {thread.unread && <span className="v2-thread-unread-dot" aria-hidden="true" />}
        <div className="v2-thread-lead">
          {isConversation && (
            <button
              type="button"
              className="v2-btn v2-btn-ghost v2-thread-expand"
              aria-label={t(isExpanded ? "gMmkA8" : "y5THLi")}
              title={t(isExpanded ? "GOsyWf" : "zwJHZI")}
              onClick={(event) => {
                event.stopPropagation();
                props.onToggleExpand(id);
              }}
              // Two quick presses of the button are two toggles, not a request for the pop-out.
              onDoubleClick={(event) => event.stopPropagation()}
            >
              {isExpanded ? EXPANDED_ICON : COLLAPSED_ICON}
            </button>
          )}
          <Avatar
            email={avatarPerson?.email ?? ""}
            name={avatarPerson?.name ?? ""}
            accountId={props.accountId ?? undefined}
            style={isConversation ? undefined : AVATAR_INDENT}
          />
        </div>
        <div className="v2-thread-middle">
          <div className="v2-thread-sender-line">
            <span className="v2-thread-sender">{senderText}</span>
            {isConversation && (
              <span className="v2-thread-count v2-thread-badge" title={countLabel} aria-label={countLabel}>
                {COUNT_ICON}
                {count}
              </span>
            )}
            {threat && (
              <span className="v2-thread-count v2-thread-badge" title={threat.title} aria-label={threat.title}>
                {threat.icon}
              </span>
            )}
            {thread.snoozeReturnedAt != null && (
              <span
                className="v2-thread-count v2-thread-badge"
                style={SNOOZE_BADGE}
                title={t("j18G6a", { 0: snoozeReturnText(thread.snoozeReturnedAt) })}
              >
                {SNOOZE_ICON}
                {t("P5CULt")}
              </span>
            )}
          </div>
          {subject ? (
            <div className="v2-thread-subject">
              {subject}
            </div>
          ) : (
            <div className="v2-thread-subject" style={NO_SUBJECT}>
              {t("mR20wt")}
            </div>
          )}
        </div>
        <div className="v2-thread-trailing">
          <span className="v2-t-sm v2-mono v2-thread-date">
            {formatListDate(thread.lastDate)}
          </span>
          {(thread.starred || thread.hasAttachments) && (
            <span className="v2-thread-marks">
              {thread.starred && STAR_ICON}
              {thread.hasAttachments && ATTACHMENT_ICON}
            </span>
          )}
        </div>
      </div>
      {isExpanded && isConversation && (
        <MessageTree
          threadId={id}
          messages={messages}
          focusedMessageId={props.focusedMessageId}
          accountId={props.accountId}
          onSelect={props.onSelectMessage}
        />
      )}
    </>
  );
}

/** One thread of the list; drawn again only when one of its properties changes. */
export const ThreadRow = memo(ThreadRowView);
