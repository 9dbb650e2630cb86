/**
 * Sends from the main window wait four seconds behind the undo bar before they go. This module
 * turns what the composers hand over into a staged send, performs it when the bar runs out, and
 * looks after what follows a send: the composer's draft row, a snooze or a reminder for the
 * thread the message lands in.
 *
 * A staged message is never lost: its draft row goes only once the send answered ok, a failed
 * send's error toast reopens the draft, and a send staged while another waits lets the waiting
 * one go at once instead of dropping it.
 */
import { useCallback, useEffect, useMemo, useRef, type Dispatch } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { unmarkDraftDiscarded, upsertComposeDraft } from "../../core/data/composeDrafts";
import { parseAddressList } from "../../core/data/addresses";
import { flushDraftWrites, trackDraftWrite } from "../../core/data/pendingDraftWrites";
import { setFollowUpReminder } from "../../core/data/followUps";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { snoozeThread } from "../../core/snooze/snooze";
import { toastHub } from "../../core/toastHub";
import { emit, listen } from "../../host/event";
import { renderMessage } from "../../locales";
import type { ComposeAttachment, DraftAttachment, OutgoingAttachment } from "../compose/composeRecords";
import type { ReplyDraftPayload, ReplySendRequest } from "../compose/ReplyForwardComposer";
import { buildQuotedReplyHtml, buildWindowForwardHtml, splitAddressList } from "../compose/sending/sendHelpers";
import type { NewMessageSend, SendActions, SendOutcome } from "../compose/useSendActions";
import type { ReplyMode } from "../reading/MailView";
import type { FrameAction, PendingSend, ReplyModalState, SnoozeAfterSend, StagedReplyPayload, StagedSend } from "./frameState";
import { deleteDraftRows, replyDraftRowId, replyDraftRows } from "./replyOpening";

export const UNDO_SEND_MS = 4000;
/** How often, and how far apart, the thread of a sent new message is looked for. */
export const THREAD_LOOKUPS = 5;
export const THREAD_LOOKUP_GAP_MS = 2000;
/** A thread whose newest message is older than the send by more than this is another thread. */
const SAME_THREAD_SLACK_MS = 60_000;

const SYNC_DONE = "dariv-sync-done";
const BEFORE_EXIT = "dariv://before-exit";
const EXIT_READY = "dariv-exit-ready";

/** Recipient texts as typed: split at commas and semicolons outside quoted names and brackets. */
export const recipientsOf = (text: string | undefined): string[] => splitAddressList(text);

/** The message the reply window asks for, ready for `sendStaged`. */
export function stagedReplyPayload(request: ReplySendRequest, modal: Pick<ReplyModalState, "original" | "sourceMessage">): StagedReplyPayload {
  const { original } = modal;
  const forwarding = request.mode === "forward";
  const htmlBody = forwarding
    ? request.body + buildWindowForwardHtml(original)
    : request.body +
      buildQuotedReplyHtml({
        fromName: original.fromName,
        fromEmail: original.fromEmail,
        dateLabel: original.fullDateLabel || original.dateLabel,
        bodyHtml: original.bodyHtml,
      });
  const messageIdHeader = original.messageIdHeader || original.messageId;
  const payload: StagedReplyPayload = {
    mode: request.mode,
    to: recipientsOf(request.to),
    subject: request.subject,
    htmlBody,
    inReplyTo: messageIdHeader,
    references: [...original.references, messageIdHeader].filter((r) => r.trim() !== "").join(" "),
    threadId: original.threadId,
  };
  const cc = recipientsOf(request.cc);
  const bcc = recipientsOf(request.bcc);
  if (request.cc !== undefined) payload.cc = cc;
  if (request.bcc !== undefined) payload.bcc = bcc;
  if (forwarding) {
    const files = request.forwardOriginalAttachments ?? [];
    if (files.length > 0) payload.forwardAttachments = files;
    if (original.inlineAttachments.length > 0) {
      payload.forwardInlineAttachments = original.inlineAttachments.map((a) => ({
        providerAttachmentId: a.providerAttachmentId,
        filename: a.name,
        mimeType: a.mimeType,
        contentId: a.contentId,
      }));
    }
    const source = modal.sourceMessage?.id ?? original.messageId;
    if (source) payload.sourceMessageId = source;
  }
  if (request.attachments && request.attachments.length > 0) payload.userAttachments = request.attachments;
  if (request.scheduleAt) payload.scheduleAt = request.scheduleAt;
  return payload;
}

const decodedSize = (base64: string): number =>
  Math.max(0, Math.floor((base64.length * 3) / 4) - (base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0));

function draftAttachmentOf(a: OutgoingAttachment): DraftAttachment {
  return { name: a.filename, mime: a.mimeType, size: decodedSize(a.content), base64: a.content };
}

const draftRecipients = (text: string | undefined) =>
  parseAddressList(text?.replace(/;/g, ",")).map((e) => ({ name: e.name ?? e.email, email: e.email }));

/** The reply window's draft as it was sent, so the row matches the message, not the last autosave. */
export function replyDraftOf(request: ReplySendRequest, modal: Pick<ReplyModalState, "original">): ReplyDraftPayload {
  const cc = draftRecipients(request.cc);
  const bcc = draftRecipients(request.bcc);
  return {
    to: draftRecipients(request.to),
    cc,
    bcc,
    showCc: cc.length > 0,
    showBcc: bcc.length > 0,
    subject: request.subject,
    bodyHtml: request.body,
    attachments: (request.attachments ?? []).map(draftAttachmentOf),
    reply: { mode: request.mode, original: modal.original },
  };
}

/** One leading "Re:" or "Fwd:" goes; the stored thread subject lacks it. */
export const sentThreadSubject = (subject: string): string => subject.replace(/^(?:re|fwd):\s*/i, "").trim();

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The thread a new message landed in, looked for as sync brings it in: up to five lookups two
 * seconds apart. Only a thread active since the send counts, so an older thread with the same
 * subject is never taken for it.
 */
export async function findSentThread(accountId: string, subject: string, sentAtMs: number): Promise<string | null> {
  const wanted = sentThreadSubject(subject);
  for (let attempt = 0; attempt < THREAD_LOOKUPS; attempt++) {
    await sleep(THREAD_LOOKUP_GAP_MS);
    try {
      const db = await getDb();
      const rows = await db.select<{ id: string }>(
        "SELECT id FROM threads WHERE account_id = $1 AND subject = $2 AND last_message_at >= $3 ORDER BY last_message_at DESC",
        [accountId, wanted, sentAtMs - SAME_THREAD_SLACK_MS],
      );
      if (rows[0]) return rows[0].id;
    } catch (err) {
      console.warn("[ui-v2][send] thread lookup failed:", err);
    }
  }
  return null;
}

async function snoozeSentThread(accountId: string, threadId: string | null, untilMs: number): Promise<void> {
  try {
    if (threadId === null) throw new Error("thread not found");
    await snoozeThread(accountId, threadId, untilMs);
    window.dispatchEvent(new Event(SYNC_DONE));
    toastHub.push({ kind: "info", title: renderMessage("3KW5xi"), body: renderMessage("cl-1c5"), durationMs: 3000 });
  } catch (err) {
    console.warn("[ui-v2][send] snooze after send failed:", err);
    toastHub.push({ kind: "error", title: renderMessage("_RXqEt"), body: renderMessage("eaz5IK"), durationMs: 5000 });
  }
}

async function recordReminder(accountId: string, threadId: string, messageId: string | null, remindAtMs: number): Promise<void> {
  try {
    await setFollowUpReminder(accountId, threadId, messageId, Math.floor(remindAtMs / 1000));
  } catch (err) {
    console.warn("[ui-v2][send] follow-up reminder not recorded:", err);
  }
}

function performByKind(send: StagedSend, actions: SendActions): Promise<SendOutcome> {
  switch (send.kind) {
    case "reply":
      return actions.sendReply(send.body, send.mode, send.scheduleAt, send.attachments);
    case "staged":
      return actions.sendStaged(send.payload);
    case "new":
      return actions.sendNew(send.message);
  }
}

/** The error toasts the send pushed get the draft's reopening; their texts stay as the send wrote them. */
function offerReopen(before: ReadonlySet<string>, reopen: () => void): void {
  const pushed = toastHub.snapshot().filter((toast) => toast.kind === "error" && !before.has(toast.id));
  for (const { id, ...toast } of pushed) {
    toastHub.dismiss(id);
    let offered = "";
    offered = toastHub.push({
      ...toast,
      body: [toast.body, renderMessage("kp4Rw2")].filter(Boolean).join("\n"),
      onClick: () => {
        toastHub.dismiss(offered);
        reopen();
      },
    });
  }
}

/**
 * Performs a staged send with the functions captured for it, then settles what follows it.
 * `snooze` is the snooze armed for a new message, already taken from the frame.
 */
export async function performPendingSend(pending: PendingSend, actions: SendActions, snooze: SnoozeAfterSend | null): Promise<SendOutcome> {
  const before = new Set(toastHub.snapshot().map((toast) => toast.id));
  const sentAt = Date.now();
  let outcome: SendOutcome;
  try {
    outcome = await performByKind(pending.send, actions);
  } catch (err) {
    // The send functions report their own failures; one that still throws keeps the draft.
    console.error("[ui-v2][send] send threw:", err);
    outcome = { ok: false };
  }
  if (!outcome.ok) {
    if (pending.reopen) offerReopen(before, pending.reopen);
    return outcome;
  }
  await deleteDraftRows(pending.draftRowIds);

  const accountId = pending.accountId;
  if (pending.remindAt !== null && accountId !== null && pending.answered) {
    await recordReminder(accountId, pending.answered.threadId, pending.answered.messageId, pending.remindAt);
  }
  if (pending.send.kind === "new" && accountId !== null) {
    const wantsReminder = pending.remindAt !== null && !pending.answered;
    if (snooze || wantsReminder) {
      // The lookups wait for sync; further sends need not wait for them.
      const message = pending.send.message;
      const remindAt = pending.remindAt;
      startedInBackground(
        (async () => {
          const subject = snooze?.subject ?? message.subject;
          const threadId = await findSentThread(accountId, subject, sentAt);
          if (snooze) await snoozeSentThread(accountId, threadId, snooze.snoozeUntil);
          if (wantsReminder && remindAt !== null) {
            // The snooze may have been armed with the tab's text instead of the subject.
            const reminderThread =
              !snooze || sentThreadSubject(snooze.subject) === sentThreadSubject(message.subject)
                ? threadId
                : await findSentThread(accountId, message.subject, sentAt);
            if (reminderThread === null) {
              toastHub.push({ kind: "info", title: renderMessage("Lq8mVd"), body: renderMessage("Yt3bNw") });
            } else {
              await recordReminder(accountId, reminderThread, null, remindAt);
            }
          }
        })(),
      );
    }
  }
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// The frame's hook

/** A new message from a compose window: the send hook's fields, its draft row and its reminder. */
export interface NewMessageStaging extends NewMessageSend {
  draftId: string;
  remindAt?: number | null;
  /** Opens the kept draft again after a failed send. */
  reopen?: () => void;
  /** A window of another account than the active one sends from that account, with its functions. */
  from?: { accountId: string; actions: SendActions };
}

export interface SendStagingInput {
  dispatch: Dispatch<FrameAction>;
  accountId: string | null;
  /** The send functions of the moment: the active account, thread and reading messages. */
  actions: SendActions;
  /** The reading pane's reply mode. */
  replyMode: ReplyMode;
  /** The open reply window. */
  replyModal: ReplyModalState | null;
  snoozeAfterSend: SnoozeAfterSend | null;
  /** The newest message of the reading pane, which an inline reply answers. */
  answered: { threadId: string; messageId: string } | null;
}

export interface SendStaging {
  /** `onSend` of the reading pane's quick reply. */
  sendInline(bodyHtml: string, scheduleAt: number | null, attachments: unknown[]): void;
  /** `onSend` of the reply window. */
  sendFromWindow(request: ReplySendRequest): void;
  /** A finished new message of a compose window. */
  sendNewMessage(message: NewMessageStaging): void;
  /** Undo: nothing is sent, an armed snooze is dropped. */
  cancelStagedSend(): void;
  /** The undo bar ran out. */
  completeSend(): void;
  /** A snooze picked for the next new message sent. */
  armSnooze(subject: string, untilMs: number, label: string): void;
}

/** Staging, completion and undo of the frame's sends. */
export function useSendStaging(input: SendStagingInput): SendStaging {
  const { dispatch } = input;
  const latest = useRef(input);
  latest.current = input;
  // The frame state mirrors these for rendering; callbacks of one tick must see each other's
  // stagings at once, so the refs are what they act on.
  const pendingRef = useRef<PendingSend | null>(null);
  const stagedSendRef = useRef<SendActions | null>(null);
  const snoozeRef = useRef<SnoozeAfterSend | null>(input.snoozeAfterSend);
  snoozeRef.current = input.snoozeAfterSend;
  const stagings = useRef(0);

  const setPending = useCallback(
    (pending: PendingSend | null) => {
      pendingRef.current = pending;
      dispatch({ type: "pendingSend", pending });
    },
    [dispatch],
  );

  /** Performs the waiting send now, if one waits; answers when it has settled. */
  const completeNow = useCallback((): Promise<void> => {
    const pending = pendingRef.current;
    if (!pending) return Promise.resolve();
    const captured = stagedSendRef.current;
    console.info("[ui-v2][send] completeSend firing", { kind: pending.send.kind, usedStagedSnapshot: captured !== null });
    if (!captured) {
      console.warn(
        "[ui-v2][send] WARNING: stagedSendRef was null, falling back to current send — recipients may differ from staging time!",
      );
    }
    const actions = captured ?? latest.current.actions;
    stagedSendRef.current = null;
    setPending(null);
    let snooze: SnoozeAfterSend | null = null;
    if (pending.send.kind === "new") {
      snooze = snoozeRef.current;
      snoozeRef.current = null;
      dispatch({ type: "snoozeAfterSend", snooze: null });
    }
    const done = performPendingSend(pending, actions, snooze).then(() => undefined);
    startedInBackground(done);
    return done;
  }, [dispatch, setPending]);

  const stage = useCallback(
    (fields: Omit<PendingSend, "id" | "accountId">, from?: { accountId: string; actions: SendActions }) => {
      // The waiting send passed its choice point: it goes now, and the new one gets a full bar.
      void completeNow();
      stagedSendRef.current = from?.actions ?? latest.current.actions;
      setPending({ ...fields, id: ++stagings.current, accountId: from?.accountId ?? latest.current.accountId });
    },
    [completeNow],
  );

  // A quit or restart of the host lets the waiting send go and the composers' drafts be written
  // before the window does.
  useEffect(() => {
    const unlisten = listen(BEFORE_EXIT, () => {
      const drafts = flushDraftWrites();
      startedInBackground(
        Promise.all([completeNow().catch(() => undefined), drafts])
          .then(() => emit(EXIT_READY))
          .catch((err: unknown) => console.warn("[ui-v2][send] exit-ready not sent:", err)),
      );
    });
    return unlisten;
  }, [completeNow]);

  return useMemo<SendStaging>(
    () => ({
      sendInline: (bodyHtml, scheduleAt, attachments) => {
        const { replyMode, answered } = latest.current;
        debugLog.push("send", `Reply staged with mode=${replyMode}`, { replyMode, bodyLen: bodyHtml.length });
        stage({
          send: {
            kind: "reply",
            mode: replyMode === "replyAll" ? "replyAll" : "reply",
            body: bodyHtml,
            scheduleAt,
            // The quick reply hands over its own attachment records.
            attachments: attachments as ComposeAttachment[],
          },
          draftRowIds: [],
          remindAt: null,
          answered,
          reopen: null,
        });
      },
      sendFromWindow: (request) => {
        const { replyModal: modal, accountId } = latest.current;
        if (!modal) return;
        const payload = stagedReplyPayload(request, modal);
        const rows = replyDraftRows(modal.original.threadId, modal.draftRowId);
        const ownRow = replyDraftRowId(modal.mode, modal.original.threadId);
        const draft = replyDraftOf(request, modal);
        // The window's last autosave may be older than what was sent: the row takes the message.
        if (accountId !== null) {
          unmarkDraftDiscarded(ownRow);
          startedInBackground(
            trackDraftWrite(upsertComposeDraft(ownRow, accountId, draft)).catch((err: unknown) =>
              console.warn("[ui-v2][send] draft not stored before sending:", err),
            ),
          );
        }
        const reopenModal: ReplyModalState = {
          mode: modal.mode,
          original: modal.original,
          sourceMessage: modal.sourceMessage,
          initialDraft: draft,
        };
        dispatch({ type: "closeReply" });
        stage({
          send: { kind: "staged", payload },
          draftRowIds: rows,
          remindAt: request.remindAt ?? null,
          answered: { threadId: modal.original.threadId, messageId: modal.original.messageId },
          reopen: () => dispatch({ type: "openReply", modal: { ...reopenModal, opening: Date.now() } }),
        });
      },
      sendNewMessage: ({ draftId, remindAt, reopen, from, ...message }) => {
        stage(
          {
            send: { kind: "new", message },
            draftRowIds: [draftId],
            remindAt: remindAt ?? null,
            answered: null,
            reopen: reopen ?? null,
          },
          from,
        );
      },
      cancelStagedSend: () => {
        stagedSendRef.current = null;
        snoozeRef.current = null;
        setPending(null);
        dispatch({ type: "snoozeAfterSend", snooze: null });
      },
      completeSend: () => void completeNow(),
      armSnooze: (subject, untilMs, label) => {
        const snooze = { subject, snoozeUntil: untilMs };
        snoozeRef.current = snooze;
        dispatch({ type: "snoozeAfterSend", snooze });
        dispatch({ type: "set", patch: { snoozeTarget: null } });
        toastHub.push({
          kind: "info",
          title: renderMessage("3AAbY8", { label }),
          body: renderMessage("Bafadt"),
          durationMs: 3000,
        });
      },
    }),
    [stage, completeNow, setPending, dispatch],
  );
}
