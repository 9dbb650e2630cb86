/**
 * One conversation of the earlier mail views and of the pop-out thread window: its messages oldest
 * first, each collapsible, with the action bar, the AI panels and the inline reply around them.
 */
import { Loader2, VolumeX } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { getAccount } from "../../core/accounts/accounts";
import { normalizeEmail } from "../../core/data/addresses";
import { getAttachmentsForMessage, type DbAttachment } from "../../core/data/attachments";
import { getAllowlistedSenders, remoteImagesBlocked } from "../../core/data/imageAllowlist";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import type { Thread } from "../../core/data/threads";
import { markThreadRead } from "../../actions/emailActions";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore, type ComposerMode } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore } from "../../stores/uiStore";
import { AuthBadge, AuthWarning } from "../AuthBadge";
import { ErrorBoundary } from "../ErrorBoundary";
import { MessageBody } from "../MessageBody";
import { UnsubscribeButton } from "../UnsubscribeButton";
import { InlineReply } from "../composer/InlineReply";
import { composerOptionsFor } from "../composer/composerMessage";
import { useCurrentThreadId } from "../routeState";
import { useDarkUi } from "../useDarkUi";
import { AttachmentList, AttachmentStrip } from "./AttachmentViews";
import { EmptyState, ReadingPaneSkeleton, SelectEmailIllustration } from "./EmptyState";
import { SenderAvatar } from "./SenderAvatar";
import { SmartRepliesPanel, ThreadSummaryPanel } from "./ThreadAiPanels";
import { ThreadActionBar } from "./ThreadActionBar";
import { referencedContentIds } from "./attachmentSelection";
import { isNoReplyAddress } from "./noReply";
import { actionMessageIds } from "./threadActions";
import { formatFullDate } from "./threadDates";
import { fetchMissingBodies, isBodiless } from "./threadBodies";
import { ContactSidebar, CreateTaskDialog, exportThread, MessageSourceDialog, printThread, ThreadTaskSidebar } from "./threadPopoutParts";
import { openThreadWindow } from "./threadWindow";

/** How long "2s" waits before a shown thread counts as read. */
export const DELAYED_READ_MS = 2000;

export interface MessageItemProps {
  message: DbMessage;
  isLast: boolean;
  /** Unset (undefined) until the setting has been read. */
  blockImages: boolean | undefined;
  senderAllowlisted: boolean;
  isSpam: boolean;
  focused?: boolean;
  onContextMenu?: (event: MouseEvent, message: DbMessage) => void;
  accountId?: string;
  threadId?: string;
  rootRef?: (element: HTMLDivElement | null) => void;
}

export function MessageItem({
  message,
  isLast,
  blockImages,
  senderAllowlisted,
  isSpam,
  focused = false,
  onContextMenu,
  accountId,
  threadId,
  rootRef,
}: MessageItemProps) {
  const [expanded, setExpanded] = useState(isLast);
  const [attachments, setAttachments] = useState<DbAttachment[]>([]);
  const [warningDismissed, setWarningDismissed] = useState(false);
  const attachmentsRead = useRef(false);
  const dark = useDarkUi();

  const readAttachments = useCallback(() => {
    if (attachmentsRead.current) return;
    attachmentsRead.current = true;
    getAttachmentsForMessage(message.account_id, message.id)
      .then(setAttachments)
      .catch(() => undefined);
  }, [message.account_id, message.id]);

  useEffect(() => {
    if (isLast) readAttachments();
  }, [isLast, readAttachments]);

  useEffect(() => {
    if (!focused) return;
    readAttachments();
    setExpanded(true);
  }, [focused, readAttachments]);

  const referencedCids = useMemo(() => referencedContentIds(message.body_html), [message.body_html]);
  const inlineAttachments = useMemo(() => attachments.filter((a) => a.content_id), [attachments]);
  const sender = message.from_name || message.from_address || "Unknown";

  const toggle = () => {
    if (!expanded) readAttachments();
    setExpanded(!expanded);
  };

  let body;
  if (blockImages === undefined) body = <div className="text-sm text-text-tertiary py-2">Loading...</div>;
  else if (isBodiless(message))
    body = (
      <div className="flex items-center gap-2 text-sm text-text-tertiary py-4">
        <Loader2 size={14} className="animate-spin" />
        Laddar mailinnehåll...
      </div>
    );
  else
    body = (
      <MessageBody
        html={message.body_html}
        text={message.body_text}
        blockImages={blockImages}
        senderAddress={message.from_address}
        accountId={message.account_id}
        senderAllowlisted={senderAllowlisted}
        messageId={message.id}
        inlineAttachments={inlineAttachments}
      />
    );

  return (
    <div
      ref={rootRef}
      data-message-id={message.id}
      data-expanded={expanded}
      className={`border-b border-border-secondary${focused ? " ring-2 ring-inset ring-accent" : ""}`}
      style={isSpam ? { backgroundColor: dark ? "rgba(239, 68, 68, 0.10)" : "rgba(239, 68, 68, 0.08)" } : undefined}
      onContextMenu={(e) => onContextMenu?.(e, message)}
    >
      <button type="button" onClick={toggle} className="w-full flex items-start gap-3 px-4 py-3 text-left hover:bg-bg-hover">
        <SenderAvatar email={message.from_address} name={message.from_name} size="compact" isRead />
        <span className="flex-1 min-w-0">
          <span className="flex items-center gap-1.5">
            <span className="text-sm font-medium text-text-primary truncate">{sender}</span>
            <AuthBadge authResults={message.auth_results} />
          </span>
          {!expanded && message.snippet && <span className="block text-xs text-text-tertiary truncate">{message.snippet}</span>}
          {expanded && message.to_addresses && <span className="block text-xs text-text-tertiary truncate">To: {message.to_addresses}</span>}
        </span>
        <span className="text-xs text-text-tertiary shrink-0">{formatFullDate(message.date)}</span>
      </button>
      {expanded && (
        <div className="px-4 pb-4">
          {!warningDismissed && (
            <AuthWarning authResults={message.auth_results} senderAddress={message.from_address} onDismiss={() => setWarningDismissed(true)} />
          )}
          {/* Unsubscribing from spam confirms the address to its sender. */}
          {message.list_unsubscribe && !isSpam && (
            <UnsubscribeButton
              header={message.list_unsubscribe}
              postHeader={message.list_unsubscribe_post}
              accountId={accountId ?? message.account_id}
              threadId={threadId ?? message.thread_id}
              fromAddress={message.from_address}
              fromName={message.from_name}
              authResults={message.auth_results}
            />
          )}
          {body}
          <AttachmentStrip accountId={message.account_id} messageId={message.id} attachments={attachments} referencedCids={referencedCids} />
          <AttachmentList accountId={message.account_id} messageId={message.id} attachments={attachments} referencedCids={referencedCids} />
        </div>
      )}
    </div>
  );
}

const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA");

/** The record a message's context menu acts on. */
export function messageMenuData(message: DbMessage) {
  return {
    messageId: message.id,
    threadId: message.thread_id,
    accountId: message.account_id,
    fromAddress: message.from_address,
    fromName: message.from_name,
    replyTo: message.reply_to,
    toAddresses: message.to_addresses,
    ccAddresses: message.cc_addresses,
    subject: message.subject,
    date: message.date,
    bodyHtml: message.body_html,
    bodyText: message.body_text,
  };
}

export function ThreadView({ thread }: { thread: Thread }) {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const ownAddress = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId)?.email ?? null);
  const provider = useAccountStore((s) => s.accounts.find((a) => a.id === s.activeAccountId)?.provider ?? "");
  const markAsReadBehavior = useUiStore((s) => s.markAsReadBehavior);
  const defaultReplyMode = useUiStore((s) => s.defaultReplyMode);
  const readingPanePosition = useUiStore((s) => s.readingPanePosition);
  const contactSidebarVisible = useUiStore((s) => s.contactSidebarVisible);
  const taskSidebarVisible = useUiStore((s) => s.taskSidebarVisible);
  const toggleContactSidebar = useUiStore((s) => s.toggleContactSidebar);
  const toggleTaskSidebar = useUiStore((s) => s.toggleTaskSidebar);
  const openMenu = useContextMenuStore((s) => s.openMenu);

  const [messages, setMessages] = useState<DbMessage[]>([]);
  const [loading, setLoading] = useState(true);
  const [blockImages, setBlockImages] = useState<boolean | undefined>(undefined);
  const [allowlisted, setAllowlisted] = useState<Set<string>>(new Set());
  const [focusIndex, setFocusIndex] = useState(-1);
  const [rawRequest, setRawRequest] = useState<{ messageId: string; accountId: string } | null>(null);
  const [extractOpen, setExtractOpen] = useState(false);
  const [width, setWidth] = useState(1024);
  const lastMarked = useRef<string | null>(null);
  const run = useRef(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const items = useRef<Array<HTMLDivElement | null>>([]);
  const threadId = thread.id;

  const reload = useCallback(async () => {
    if (!accountId) return;
    try {
      setMessages(await getMessagesForThread(accountId, threadId));
    } catch (error) {
      console.error("Failed to load thread messages:", error);
    }
  }, [accountId, threadId]);

  useEffect(() => {
    if (!accountId) return;
    const mine = ++run.current;
    const current = () => run.current === mine;
    setLoading(true);
    setFocusIndex(-1);
    void (async () => {
      try {
        const rows = await getMessagesForThread(accountId, threadId);
        if (!current()) return;
        setMessages(rows);
        setLoading(false);
        const missing = rows.filter(isBodiless).map((m) => m.id);
        if (missing.length === 0) return;
        const account = await getAccount(accountId);
        if (!account || !current()) return;
        await fetchMissingBodies(
          account.provider,
          accountId,
          missing,
          async () => {
            const again = await getMessagesForThread(accountId, threadId);
            if (current()) setMessages(again);
          },
          current,
        );
      } catch (error) {
        console.error("Failed to load thread messages:", error);
      } finally {
        if (current()) setLoading(false);
      }
    })();
    // A thread left (or a view gone) stops its body fetches before the next group.
    return () => {
      run.current += 1;
    };
  }, [accountId, threadId]);

  useEffect(() => {
    let live = true;
    remoteImagesBlocked()
      .then((blocked) => live && setBlockImages(blocked))
      .catch(() => live && setBlockImages(true));
    return () => {
      live = false;
    };
  }, []);

  const senders = useMemo(
    () => [...new Set(messages.map((m) => m.from_address?.trim() ?? "").filter((a) => a !== ""))].sort().join("\n"),
    [messages],
  );
  useEffect(() => {
    if (!accountId || senders === "") return;
    let live = true;
    // Unreadable means nobody is allow-listed: remote content stays held back.
    getAllowlistedSenders(accountId, senders.split("\n"))
      .then((set) => live && setAllowlisted(set))
      .catch(() => live && setAllowlisted(new Set()));
    return () => {
      live = false;
    };
  }, [accountId, senders]);

  useEffect(() => {
    if (!accountId || thread.isRead || lastMarked.current === threadId || markAsReadBehavior === "manual") return;
    const mark = () => {
      lastMarked.current = threadId;
      markThreadRead(accountId, threadId, actionMessageIds(provider, messages), true).catch((error: unknown) =>
        console.error("Failed to mark thread as read:", error),
      );
    };
    if (markAsReadBehavior === "instant") {
      if (!loading) mark();
      return;
    }
    if (loading) return;
    const timer = setTimeout(mark, DELAYED_READ_MS);
    return () => clearTimeout(timer);
    // The message ids are read when the mark runs; new ids alone do not restart the delay.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, threadId, thread.isRead, markAsReadBehavior, loading]);

  useEffect(() => {
    if (readingPanePosition !== "hidden") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      if (isEditable(document.activeElement)) return;
      event.preventDefault();
      setFocusIndex((index) => {
        const last = messages.length - 1;
        if (last < 0) return -1;
        return event.key === "ArrowDown" ? Math.min(index + 1, last) : Math.max(index - 1, 0);
      });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [readingPanePosition, messages.length]);

  useEffect(() => {
    if (focusIndex >= 0) items.current[focusIndex]?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [focusIndex]);

  useEffect(() => {
    const onRaw = (event: Event) => {
      const detail = (event as CustomEvent<{ messageId?: string; accountId?: string }>).detail;
      if (detail?.messageId && detail.accountId) setRawRequest({ messageId: detail.messageId, accountId: detail.accountId });
    };
    const onExtract = (event: Event) => {
      if ((event as CustomEvent<{ threadId?: string }>).detail?.threadId === threadId) setExtractOpen(true);
    };
    window.addEventListener("dariv-view-raw-message", onRaw);
    window.addEventListener("dariv-extract-task", onExtract);
    return () => {
      window.removeEventListener("dariv-view-raw-message", onRaw);
      window.removeEventListener("dariv-extract-task", onExtract);
    };
  }, [threadId]);

  useEffect(() => {
    const element = rootRef.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => entry && setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [loading]);

  const last = messages[messages.length - 1];
  const noReply = isNoReplyAddress(last?.reply_to || last?.from_address);
  const isSpam = thread.labelIds.includes("SPAM");

  const compose = (mode: Exclude<ComposerMode, "new">) => {
    if (!last) return;
    useComposerStore.getState().openComposer(composerOptionsFor(mode, last, ownAddress ? [ownAddress] : []));
  };

  const onMessageMenu = (event: MouseEvent, message: DbMessage) => {
    event.preventDefault();
    openMenu("message", { x: event.clientX, y: event.clientY }, messageMenuData(message));
  };

  if (!accountId || loading) {
    return (
      <div className="flex flex-col h-full" data-thread-view="loading">
        <ReadingPaneSkeleton />
        <ReadingPaneSkeleton />
        <ReadingPaneSkeleton />
      </div>
    );
  }

  const narrow = width < 640;
  const showContact = contactSidebarVisible && !!last?.from_address;

  return (
    <div ref={rootRef} className="flex flex-col h-full min-h-0 bg-bg-primary text-text-primary" data-thread-view={threadId}>
      <ThreadActionBar
        thread={thread}
        messages={messages}
        noReply={noReply}
        defaultReplyMode={defaultReplyMode}
        contactSidebarVisible={contactSidebarVisible}
        taskSidebarVisible={taskSidebarVisible}
        onReply={() => compose("reply")}
        onReplyAll={() => compose("replyAll")}
        onForward={() => compose("forward")}
        onPrint={() => printThread(thread.subject, messages).catch((e: unknown) => console.error("Failed to print thread:", e))}
        onExport={() => exportThread(thread.subject, messages).catch((e: unknown) => console.error("Failed to export thread:", e))}
        onPopOut={() => void openThreadWindow(thread)}
        onToggleContactSidebar={toggleContactSidebar}
        onToggleTaskSidebar={toggleTaskSidebar}
      />
      <div className="flex flex-1 min-h-0 relative">
        <div className="flex-1 min-w-0 overflow-y-auto">
          <div className="px-4 pt-4 pb-2">
            <h1 className="flex items-center gap-2 text-lg font-semibold text-text-primary">
              <span className="min-w-0 break-words">{thread.subject || "(No subject)"}</span>
              {thread.isMuted && (
                <span title="Muted" className="text-warning shrink-0">
                  <VolumeX size={16} />
                </span>
              )}
            </h1>
            <div className="text-xs text-text-tertiary mt-0.5">
              {messages.length} message{messages.length === 1 ? "" : "s"} in this thread
            </div>
          </div>
          <ThreadSummaryPanel threadId={threadId} accountId={accountId} messages={messages} />
          <ErrorBoundary name="MessageList">
            <div data-message-list>
              {messages.map((message, index) => (
                <MessageItem
                  key={message.id}
                  message={message}
                  isLast={index === messages.length - 1}
                  blockImages={blockImages}
                  senderAllowlisted={!!message.from_address && allowlisted.has(normalizeEmail(message.from_address))}
                  isSpam={isSpam}
                  focused={index === focusIndex}
                  onContextMenu={onMessageMenu}
                  rootRef={(element) => {
                    items.current[index] = element;
                  }}
                />
              ))}
            </div>
          </ErrorBoundary>
          {messages.length > 0 && <SmartRepliesPanel threadId={threadId} accountId={accountId} messages={messages} noReply={noReply} />}
          <InlineReply thread={thread} messages={messages} accountId={accountId} noReply={noReply} onSent={() => void reload()} />
        </div>
        {showContact && last?.from_address && (
          narrow ? (
            <>
              <div className="absolute inset-0 bg-black/20 z-10" data-contact-scrim onClick={toggleContactSidebar} />
              <div className="absolute right-0 top-0 bottom-0 z-20">
                <ContactSidebar email={last.from_address} name={last.from_name} accountId={accountId} onClose={toggleContactSidebar} />
              </div>
            </>
          ) : (
            <ContactSidebar email={last.from_address} name={last.from_name} accountId={accountId} onClose={toggleContactSidebar} />
          )
        )}
        {taskSidebarVisible && <ThreadTaskSidebar accountId={accountId} threadId={threadId} />}
      </div>
      {rawRequest && (
        <MessageSourceDialog isOpen messageId={rawRequest.messageId} accountId={rawRequest.accountId} onClose={() => setRawRequest(null)} />
      )}
      {extractOpen && <CreateTaskDialog threadId={threadId} accountId={accountId} messages={messages} onClose={() => setExtractOpen(false)} />}
    </div>
  );
}

/** The reading pane of the earlier mail routes: the open thread, or an invitation to pick one. */
export function ReadingPane() {
  const threadId = useCurrentThreadId();
  const thread = useThreadStore((s) => (threadId ? s.threadMap.get(threadId) : undefined));
  if (!thread) return <EmptyState illustration={SelectEmailIllustration} title="Dariv" subtitle="Select an email to read" />;
  return <ThreadView key={thread.id} thread={thread} />;
}
