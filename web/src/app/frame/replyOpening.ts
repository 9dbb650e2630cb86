/**
 * Opening the reply window over the reading pane: what it is told about the message answered,
 * which stored draft it resumes, the recipient summary of the inline reply, and the callbacks of
 * the reading pane and the window that open, collapse and close it.
 */
import { useCallback, useMemo, useRef, type Dispatch } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { deleteComposeDraft, getComposeDraft, unmarkDraftDiscarded, upsertComposeDraft } from "../../core/data/composeDrafts";
import { debugLog } from "../../core/debugLog";
import { buildReplyContext, generateReply } from "../../services/ai/replies";
import type { ComposeAttachment } from "../compose/composeRecords";
import type { ReplyContext, ReplyDraftPayload } from "../compose/ReplyForwardComposer";
import { computeReplyRecipients, type HeaderRecipient } from "../compose/replyRecipients";
import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import type { MessagePerson } from "../reading/threadMessages";
import type { V2Message } from "../reading/useThreadMessages";
import { cachedDateFormat, formatListDate } from "../shared/locale";
import type { FrameAction, ReplyModalState } from "./frameState";

/** The date and time of a reply's quote and a forward's header are written the Swedish way. */
const FULL_DATE_LOCALE = "sv-SE";
const FULL_DATE: Intl.DateTimeFormatOptions = {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
};

/** The mail type of an attachment stored without one. */
const UNKNOWN_MIME = "application/octet-stream";

// A message stored without a date has 0: no label may pass that off as 1 January 1970.
const hasDate = (ms: number): boolean => Number.isFinite(ms) && ms > 0;

/** The message's date and time as "2026-12-15 17:23:05"; empty for a message without a date. */
export function fullDateLabel(ms: number): string {
  if (!hasDate(ms)) return "";
  return cachedDateFormat(FULL_DATE_LOCALE, FULL_DATE).format(new Date(ms));
}

/**
 * A person as the reply window stores it. The loader puts the address in place of a missing name;
 * such a name is no name, so that a forward header does not write the address twice.
 */
function headerRecipient(person: MessagePerson): HeaderRecipient {
  const name = person.name?.trim() ?? "";
  const email = person.email ?? "";
  return { name: name === "" || name.toLowerCase() === email.trim().toLowerCase() ? null : name, email };
}

/** The newest message of the reading pane as the reply window is told it; null without one. */
export function replyContextOf(thread: Pick<V2Thread, "id" | "subjectNormalized">, messages: readonly V2Message[]): ReplyContext | null {
  const newest = messages[messages.length - 1];
  if (!newest) return null;
  const from = headerRecipient(newest.from);
  return {
    threadId: thread.id,
    conversationId: thread.id,
    messageId: newest.id,
    subject: thread.subjectNormalized || newest.subject,
    fromName: from.name,
    fromEmail: from.email,
    toRecipients: newest.to.map(headerRecipient),
    ccRecipients: (newest.cc ?? []).map(headerRecipient),
    replyToRecipients: (newest.replyTo ?? []).map(headerRecipient),
    messageCount: messages.length,
    messageIdHeader: newest.messageIdHeader || newest.id,
    references: newest.references ?? [],
    dateLabel: hasDate(newest.date) ? formatListDate(newest.date) : "",
    fullDateLabel: fullDateLabel(newest.date),
    bodyHtml: newest.bodyHtml,
    bodyText: null,
    attachments: newest.attachments
      .filter((a) => !a.isInline)
      .map((a) => ({
        id: a.id,
        name: a.name,
        mimeType: a.mimeType || UNKNOWN_MIME,
        size: a.size,
        providerAttachmentId: a.providerAttachmentId,
      })),
    inlineAttachments: newest.attachments.flatMap((a) =>
      a.isInline && a.contentId
        ? [{ name: a.name, mimeType: a.mimeType || UNKNOWN_MIME, contentId: a.contentId, providerAttachmentId: a.providerAttachmentId }]
        : [],
    ),
  };
}

/** The row a reply window of `mode` keeps its draft under. */
export const replyDraftRowId = (mode: ReplyMode, threadId: string): string => `rf-${mode}-${threadId}`;
/** The row of earlier versions: one per thread, its mode inside the payload. */
export const sharedReplyDraftRowId = (threadId: string): string => `rf-${threadId}`;

/** A stored payload as written, by this version or an earlier one whose `reply` may lack parts. */
type StoredReplyPayload = Omit<ReplyDraftPayload, "reply"> & { reply?: { mode?: ReplyMode; original?: ReplyContext } };

function draftPayload(payload: unknown): StoredReplyPayload | null {
  return payload !== null && typeof payload === "object" && !Array.isArray(payload) ? (payload as StoredReplyPayload) : null;
}

async function storedPayload(id: string): Promise<StoredReplyPayload | null> {
  try {
    return draftPayload((await getComposeDraft(id))?.payload);
  } catch {
    // An unreadable draft is no draft: the window opens empty.
    return null;
  }
}

/**
 * The stored draft a reply window of `mode` resumes. A row of the older one-per-thread form
 * serves only the mode it was written in; with an account it moves to the row of its mode, so
 * that the window's own autosave and the deletion on close find it.
 */
export async function findReplyDraft(mode: ReplyMode, original: ReplyContext, accountId: string | null): Promise<ReplyDraftPayload | null> {
  const threadId = original.threadId;
  // Whatever an older version left out of `reply`, the draft answers this mode and this message.
  const complete = (payload: StoredReplyPayload): ReplyDraftPayload => ({
    ...payload,
    reply: { mode, original: payload.reply?.original ?? original },
  });
  const own = await storedPayload(replyDraftRowId(mode, threadId));
  if (own) return complete(own);
  const older = await storedPayload(sharedReplyDraftRowId(threadId));
  if (!older || (older.reply?.mode ?? "reply") !== mode) return null;
  const shared = complete(older);
  if (accountId !== null) {
    const newId = replyDraftRowId(mode, threadId);
    // The row is written on purpose: a window of this id closed earlier in this run must not block it.
    unmarkDraftDiscarded(newId);
    try {
      await upsertComposeDraft(newId, accountId, shared);
      await deleteComposeDraft(sharedReplyDraftRowId(threadId));
    } catch {
      // The window has the draft either way, and its autosave writes the new row.
    }
  }
  return shared;
}

/** Every reply draft row of the thread, and `extraRowId` (a row the window was restored from). */
export function replyDraftRows(threadId: string, extraRowId?: string | null): string[] {
  const ids = [
    replyDraftRowId("reply", threadId),
    replyDraftRowId("replyAll", threadId),
    replyDraftRowId("forward", threadId),
    sharedReplyDraftRowId(threadId),
  ];
  if (extraRowId && !ids.includes(extraRowId)) ids.push(extraRowId);
  return ids;
}

/** Deletes the rows, each failure leaving only that row. */
export async function deleteDraftRows(ids: readonly string[]): Promise<void> {
  await Promise.all(ids.map((id) => deleteComposeDraft(id).catch(() => undefined)));
}

/** Deletes every reply draft of the thread and `extraRowId`; a failure leaves that row. */
export async function deleteReplyDrafts(threadId: string, extraRowId?: string | null): Promise<void> {
  await deleteDraftRows(replyDraftRows(threadId, extraRowId));
}

/** What the inline reply carries into the window when it is enlarged. */
export interface ReplySeed {
  bodyHtml: string;
  attachments: ComposeAttachment[];
}

/**
 * The reply window to open for `mode` on the reading pane's thread, or null when there is no
 * message to answer. Carried-over text or files open as they are; otherwise the stored draft of
 * that mode is resumed.
 */
export async function replyWindowFor(
  mode: ReplyMode,
  thread: Pick<V2Thread, "id" | "subjectNormalized"> | null,
  messages: readonly V2Message[],
  accountId: string | null,
  seed?: ReplySeed,
): Promise<ReplyModalState | null> {
  if (!thread) return null;
  const original = replyContextOf(thread, messages);
  if (!original) return null;
  const sourceMessage = messages[messages.length - 1] ?? null;
  if (seed && (seed.bodyHtml.trim() !== "" || seed.attachments.length > 0)) {
    return { mode, original, sourceMessage, seedBodyHtml: seed.bodyHtml, seedAttachments: seed.attachments };
  }
  const draft = await findReplyDraft(mode, original, accountId);
  return draft ? { mode, original, sourceMessage, initialDraft: draft } : { mode, original, sourceMessage };
}

function shownName(person: HeaderRecipient): string {
  const name = person.name?.trim();
  return name ? name.split(/\s+/)[0]! : person.email;
}

/** Who the inline reply goes to, as "Anna, Bo · Cc Cecilia"; empty without messages. */
export function replyRecipientsLabel(messages: readonly V2Message[], selfEmail: string | null, replyMode: ReplyMode): string {
  const newest = messages[messages.length - 1];
  if (!newest) return "";
  const { to, cc } = computeReplyRecipients<HeaderRecipient>({
    from: newest.from,
    to: newest.to,
    cc: newest.cc ?? [],
    replyTo: newest.replyTo ?? [],
    myEmail: selfEmail,
    mode: replyMode === "replyAll" ? "replyAll" : "reply",
  });
  const toPart = to.map(shownName).join(", ");
  return cc.length > 0 ? `${toPart} · Cc ${cc.map(shownName).join(", ")}` : toPart;
}

export interface ReplyWindowInput {
  dispatch: Dispatch<FrameAction>;
  /** The open reply window, whose drafts a close deletes. */
  replyModal: ReplyModalState | null;
  activeThread: V2Thread | null;
  readingMessages: readonly V2Message[];
  accountId: string | null;
  selfEmail: string | null;
  /** The reading pane's reply mode. */
  replyMode: ReplyMode;
}

export interface ReplyWindow {
  openReplyModal(mode: ReplyMode, seed?: ReplySeed): void;
  recipientsLabel: string;
  /** The reading pane's callbacks that open the window. */
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onPromoteReply(bodyHtml: string, attachments: unknown[]): void;
  /** The window's own callbacks. */
  onMinimize(): void;
  onClose(): void;
  onGenerateDraft(): Promise<string>;
}

/** The frame's half of the reply window: opening it from the reading pane, collapsing and closing it. */
export function useReplyWindow(input: ReplyWindowInput): ReplyWindow {
  const { dispatch, readingMessages, selfEmail, replyMode } = input;
  // The callbacks read the newest values, so their identities stay put across renders.
  const latest = useRef(input);
  latest.current = input;
  // Only the newest opening may show: a draft lookup that answers late must not replace it.
  const openings = useRef(0);

  const openReplyModal = useCallback(
    (mode: ReplyMode, seed?: ReplySeed) => {
      const { activeThread, readingMessages: messages, accountId } = latest.current;
      if (!activeThread || messages.length === 0) return;
      const opening = ++openings.current;
      dispatch({ type: "replyMinimized", minimized: false });
      startedInBackground(
        replyWindowFor(mode, activeThread, messages, accountId, seed).then((modal) => {
          if (modal && opening === openings.current) dispatch({ type: "openReply", modal: { ...modal, opening } });
        }),
      );
    },
    [dispatch],
  );

  const recipientsLabel = useMemo(
    () => replyRecipientsLabel(readingMessages, selfEmail, replyMode),
    [readingMessages, selfEmail, replyMode],
  );

  return useMemo<ReplyWindow>(() => {
    const logAndOpen = (mode: ReplyMode, label: string, data?: unknown) => () => {
      debugLog.push("action", label, data);
      openReplyModal(mode);
    };
    return {
      openReplyModal,
      recipientsLabel,
      onReply: logAndOpen("reply", "Svara-knapp → modal (reply)"),
      onReplyAll: () => {
        const { activeThread, readingMessages: messages } = latest.current;
        const newest = messages[messages.length - 1];
        logAndOpen("replyAll", "Svara alla-knapp → modal (replyAll)", {
          activeThreadId: activeThread?.id ?? null,
          lastMessageFrom: newest?.from.email ?? null,
          lastMessageTo: newest?.to.map((p) => p.email) ?? [],
          lastMessageCc: newest?.cc?.map((p) => p.email) ?? [],
          totalMessagesInView: messages.length,
        })();
      },
      onForward: logAndOpen("forward", "Vidarebefordra-knapp → modal (forward)"),
      onPromoteReply: (bodyHtml, attachments) => {
        const mode: ReplyMode = latest.current.replyMode === "replyAll" ? "replyAll" : "reply";
        debugLog.push("action", "Snabbsvar → pop-out (promote)", {
          mode,
          hasBody: bodyHtml.trim() !== "",
          attachmentCount: attachments.length,
        });
        // The quick reply hands over its own attachment records.
        openReplyModal(mode, { bodyHtml, attachments: attachments as ComposeAttachment[] });
      },
      onMinimize: () => dispatch({ type: "toggleReplyMinimized" }),
      onClose: () => {
        const modal = latest.current.replyModal;
        // A lookup still under way belongs to the window being closed.
        openings.current += 1;
        dispatch({ type: "closeReply" });
        if (modal) startedInBackground(deleteReplyDrafts(modal.original.threadId, modal.draftRowId));
      },
      onGenerateDraft: () => {
        const { readingMessages: messages, selfEmail: self } = latest.current;
        const context = buildReplyContext(messages, self);
        return generateReply(context.formatted, undefined, context.self);
      },
    };
  }, [openReplyModal, recipientsLabel, dispatch]);
}
