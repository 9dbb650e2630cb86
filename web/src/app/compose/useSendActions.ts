/**
 * The one place where the main window turns a finished message into mail: it builds the message,
 * hands it to `sendEmail` or the send-later queue, and tells the user how it went. A reply without
 * its thread, or any message without recipients, is stopped before anything is built.
 */
import { useMemo } from "react";
import { getAccount } from "../../core/accounts/accounts";
import { sendEmail, type EmailActionResult } from "../../actions/emailActions";
import { scheduleEmail, recordRemoteScheduledEmail } from "../../core/data/scheduledEmails";
import { debugLog } from "../../core/debugLog";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import { toastHub } from "../../core/toastHub";
import { getEmailProvider, type EmailProvider } from "../../services/emailProviders";
import { getGraphClient } from "../../services/graph/graphClient";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import type { ThreadMessage } from "../reading/threadMessages";
import type { ComposeAttachment, OutgoingAttachment } from "./composeRecords";
import { computeReplyRecipients } from "./replyRecipients";
import {
  bodyToHtml,
  buildForwardHeader,
  buildReplyQuote,
  formatFromAddress,
  formatQuoteDate,
  formatRecipient,
  formatScheduleTime,
  splitAddressList,
  toGraphRecipient,
} from "./sending/sendHelpers";

const NO_SUBJECT = "(inget ämne)";
const UNKNOWN_ERROR = "Okänt fel. Se Debug-panelen (Ctrl+Shift+D).";
const OFFLINE_BODY = "Skickas automatiskt när du är online igen.";

export interface NewMessageSend {
  /** Addresses separated by commas or semicolons. */
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
  attachments: OutgoingAttachment[];
  scheduleAt?: number | null;
}

export interface ForwardAttachmentRef {
  providerAttachmentId: string | null;
  filename: string;
  mimeType: string | null;
}

export interface ForwardSend {
  body: string;
  subject: string;
  to: string[];
  cc?: string[];
  bcc?: string[];
  sourceMessageId: string;
  attachments: ForwardAttachmentRef[];
  scheduleAt?: number | null;
}

export interface StagedSendPayload {
  mode: ReplyMode;
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  htmlBody: string;
  inReplyTo: string;
  references: string;
  threadId: string;
  forwardAttachments?: ForwardAttachmentRef[];
  forwardInlineAttachments?: (ForwardAttachmentRef & { contentId: string | null })[];
  sourceMessageId?: string;
  userAttachments?: OutgoingAttachment[];
  scheduleAt?: number | null;
}

export interface ScheduleRequest {
  accountId: string;
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  htmlBody: string;
  scheduleAt: number;
  inReplyTo?: string;
  references?: string;
  threadId?: string;
  attachments?: OutgoingAttachment[];
}

/** Whether the message left the window: sent, queued for later delivery, or scheduled. */
export interface SendOutcome {
  ok: boolean;
}

export interface SendActions {
  sendReply(body: string, mode?: "reply" | "replyAll", scheduleAt?: number | null, attachments?: ComposeAttachment[]): Promise<SendOutcome>;
  sendNew(message: NewMessageSend): Promise<SendOutcome>;
  sendForward(message: ForwardSend): Promise<SendOutcome>;
  sendStaged(payload: StagedSendPayload): Promise<SendOutcome>;
}

const errorMessage = (err: unknown) => (err instanceof Error ? err.message : String(err));
const present = (list: string[] | undefined) => (list && list.length > 0 ? list : undefined);
const trimmedEntries = (list: readonly string[] | undefined) =>
  (list ?? []).map((entry) => entry.trim()).filter((entry) => entry !== "");

// Providers may answer in the URL-safe alphabet, often unpadded; the message builder and Graph
// take standard base64, and strict decoders refuse a last group without its "=".
function standardBase64(data: string): string {
  const standard = data.replace(/-/g, "+").replace(/_/g, "/");
  const rest = standard.replace(/[^A-Za-z0-9+/=]/g, "").length % 4;
  return rest === 0 || standard.endsWith("=") ? standard : standard + "=".repeat(4 - rest);
}

/** "Till a, b" and, with a Cc, " · kopia c". */
const sentTo = (to: string[], cc?: string[]) => `Till ${to.join(", ")}${cc ? ` · kopia ${cc.join(", ")}` : ""}`;

function failedNote(failed: number): string {
  return failed > 0 ? ` · ${failed} ${failed === 1 ? "bilaga" : "bilagor"} kunde inte hämtas` : "";
}

/** A failure reported by the debug entry and the error toast that say what was being done. */
interface FailureTexts {
  debugLabel: string;
  title: string;
}

interface OutcomeTexts {
  success: { title: string; body: string };
  queued: { title: string; body: string };
  failure: FailureTexts & { unknown: string };
  threw: FailureTexts;
}

// Queued comes first: a message left for later delivery reports success as well.
function report(result: EmailActionResult, texts: OutcomeTexts): boolean {
  if (result.queued) {
    toastHub.push({ kind: "info", ...texts.queued });
    return true;
  }
  if (result.success) {
    toastHub.push({ kind: "success", ...texts.success });
    return true;
  }
  debugLog.push("error", texts.failure.debugLabel, result.error);
  toastHub.push({ kind: "error", title: texts.failure.title, body: result.error || texts.failure.unknown });
  return false;
}

function failed(err: unknown, { debugLabel, title }: FailureTexts): SendOutcome {
  const message = errorMessage(err);
  debugLog.push("error", debugLabel, message);
  toastHub.push({ kind: "error", title, body: message });
  return { ok: false };
}

interface Dispatch {
  accountId: string;
  threadId?: string;
  build(): string;
  /** The debug entry written before the message goes, from the built message. */
  dispatching(raw: string): [label: string, data: unknown];
  /** The debug entry of the result, for the operations that write one. */
  resultLabel?: string;
  texts: OutcomeTexts;
}

/** Builds the message, hands it to `sendEmail` and tells the user how it went. */
async function dispatch({ accountId, threadId, build, dispatching, resultLabel, texts }: Dispatch): Promise<SendOutcome> {
  try {
    const raw = build();
    debugLog.push("send", ...dispatching(raw));
    const result = await sendEmail(accountId, raw, threadId);
    if (resultLabel) debugLog.push("send", resultLabel, result);
    return { ok: report(result, texts) };
  } catch (err) {
    return failed(err, texts.threw);
  }
}

/** Schedules the message; a failure is shown with the operation's own texts. */
async function scheduleOrReport(request: ScheduleRequest, failure: FailureTexts): Promise<SendOutcome> {
  try {
    await scheduleSend(request);
    return { ok: true };
  } catch (err) {
    return failed(err, failure);
  }
}

const joined = (list: string[] | undefined) => (list && list.length > 0 ? list.join(", ") : null);

async function scheduleViaExchange(request: ScheduleRequest): Promise<{ graphMessageId: string }> {
  const client = await getGraphClient(request.accountId);
  const created = await client.createDeferredMessage({
    subject: request.subject,
    body: { contentType: "HTML", content: request.htmlBody },
    toRecipients: request.to.map(toGraphRecipient),
    ccRecipients: (request.cc ?? []).map(toGraphRecipient),
    bccRecipients: (request.bcc ?? []).map(toGraphRecipient),
    deferredSendTime: new Date(request.scheduleAt).toISOString(),
  });
  for (const a of request.attachments ?? []) {
    await client.addFileAttachment(created.id, { name: a.filename, contentType: a.mimeType, contentBytes: a.content });
  }
  await client.sendDraft(created.id);
  await recordRemoteScheduledEmail({
    accountId: request.accountId,
    toAddresses: request.to.join(", "),
    ccAddresses: joined(request.cc),
    bccAddresses: joined(request.bcc),
    subject: request.subject,
    bodyHtml: request.htmlBody,
    replyToMessageId: request.inReplyTo || null,
    threadId: request.threadId ?? null,
    scheduledAt: Math.floor(request.scheduleAt / 1000),
    graphMessageId: created.id,
  });
  return { graphMessageId: created.id };
}

async function scheduleLocally(request: ScheduleRequest): Promise<void> {
  await scheduleEmail({
    accountId: request.accountId,
    toAddresses: request.to.join(", "),
    ccAddresses: joined(request.cc),
    bccAddresses: joined(request.bcc),
    subject: request.subject,
    bodyHtml: request.htmlBody,
    replyToMessageId: request.inReplyTo || null,
    threadId: request.threadId ?? null,
    scheduledAt: Math.floor(request.scheduleAt / 1000),
    signatureId: null,
    // The local checker sends from the row alone: without the records the files would be lost.
    attachmentPaths: request.attachments && request.attachments.length > 0 ? JSON.stringify(request.attachments) : null,
  });
}

/**
 * Microsoft 365 holds the message on the server (it goes even with the computer off); every other
 * account uses the local send-later queue. Errors reach the caller, which shows its own toast.
 */
export async function scheduleSend(request: ScheduleRequest): Promise<void> {
  const account = await getAccount(request.accountId);
  const when = formatScheduleTime(request.scheduleAt);
  if (account?.provider === "office365_api") {
    const { graphMessageId } = await scheduleViaExchange(request);
    debugLog.push("send", "Scheduled via Exchange (deferred delivery)", {
      graphMessageId,
      scheduleAt: new Date(request.scheduleAt).toISOString(),
    });
    toastHub.push({
      kind: "success",
      title: "Mail schemalagt",
      body: `Skickas ${when} via Microsoft 365 — fungerar även om datorn är avstängd.`,
      durationMs: 6000,
    });
    return;
  }
  await scheduleLocally(request);
  debugLog.push("send", "Scheduled locally (background checker)", { scheduleAt: new Date(request.scheduleAt).toISOString() });
  toastHub.push({
    kind: "info",
    title: "Mail schemalagt lokalt",
    body: `Skickas ${when}. Appen måste vara igång vid den tiden.`,
    durationMs: 6000,
  });
}

interface FetchRequest {
  providerAttachmentId: string | null;
  filename: string;
  mimeType: string | null;
}

/** Fetches each attachment of a forwarded message; those without an id or whose fetch fails count as failed. */
async function fetchForwardAttachments(
  provider: () => Promise<EmailProvider>,
  messageId: string,
  requested: readonly FetchRequest[],
  logLine: string,
): Promise<{ fetched: OutgoingAttachment[]; failed: number }> {
  const fetched: OutgoingAttachment[] = [];
  let failed = 0;
  for (const a of requested) {
    if (!a.providerAttachmentId) {
      failed++;
      continue;
    }
    try {
      const { data } = await (await provider()).fetchAttachment(messageId, a.providerAttachmentId);
      fetched.push({ filename: a.filename, mimeType: a.mimeType || "application/octet-stream", content: standardBase64(data) });
    } catch (err) {
      console.warn(logLine, a.filename, err);
      failed++;
    }
  }
  return { fetched, failed };
}

// One provider instance for the whole loop, made only when something is fetched.
function lazyProvider(accountId: string): () => Promise<EmailProvider> {
  let provider: Promise<EmailProvider> | null = null;
  return () => (provider ??= getEmailProvider(accountId));
}

export interface SendContext {
  accountId: string | null;
  thread: Pick<V2Thread, "id" | "subjectNormalized"> | null;
  messages: readonly ThreadMessage[];
  accounts: readonly AccountSummary[];
}

/** The four send operations for one account, thread and message list, which they keep. */
export function createSendActions({ accountId, thread, messages, accounts }: SendContext): SendActions {
  const accountOf = (id: string) => accounts.find((a) => a.id === id);

  // The sending account, or null (logged only) when there is none or the list does not hold it.
  function senderFor(operation: string): AccountSummary | null {
    if (!accountId) {
      console.error(`[ui-v2] ${operation}: no account`);
      return null;
    }
    const account = accountOf(accountId);
    if (!account) console.error(`[ui-v2] ${operation}: account not in store`, accountId);
    return account ?? null;
  }

  const sendReply: SendActions["sendReply"] = async (body, mode = "reply", scheduleAt, attachments) => {
    const last = messages[messages.length - 1];
    if (!accountId || !thread || !last) {
      console.error("[ui-v2] sendReply: missing context", { accountId, hasThread: thread !== null, messageCount: messages.length });
      toastHub.push({
        kind: "error",
        title: "Kunde inte skicka svar",
        body: "Trådkontext saknas — svaret avbröts för säkerhets skull. Ingen e-post skickades.",
        durationMs: 8000,
      });
      return { ok: false };
    }
    const account = senderFor("sendReply");
    if (!account) return { ok: false };
    const inReplyTo = last.messageIdHeader || last.id;
    const recipients = computeReplyRecipients({
      from: { name: last.from.name, email: last.from.email },
      to: last.to,
      cc: last.cc ?? [],
      replyTo: last.replyTo ?? [],
      myEmail: account.email,
      mode,
    });
    const to = recipients.to.map((r) => formatRecipient(r.name, r.email));
    const cc = present(recipients.cc.map((r) => formatRecipient(r.name, r.email)));
    const subject = thread.subjectNormalized.startsWith("Re: ") ? thread.subjectNormalized : `Re: ${thread.subjectNormalized}`;
    const references = [...last.references, inReplyTo].filter((r) => r !== "").join(" ");
    const htmlBody =
      bodyToHtml(body) +
      buildReplyQuote({ fromName: last.from.name, fromEmail: last.from.email, dateLabel: formatQuoteDate(last.date), bodyHtml: last.bodyHtml });
    const files = attachments && attachments.length > 0
      ? attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.contentBase64 }))
      : undefined;

    if (scheduleAt) {
      return scheduleOrReport(
        { accountId, to, cc, subject, htmlBody, scheduleAt, inReplyTo, references, threadId: thread.id, attachments: files },
        { debugLabel: "Schedule reply failed", title: "Kunde inte schemalägga svar" },
      );
    }
    const from = formatFromAddress(account.email, account.displayName);
    return dispatch({
      accountId,
      threadId: thread.id,
      build: () => buildRawEmail({ from, to, cc, subject, htmlBody, inReplyTo, references, attachments: files }),
      dispatching: (raw) => [
        "Reply dispatching",
        { mode, from, to, cc, subject, threadId: thread.id, messageIdHeader: last.messageIdHeader, rawLen: raw.length },
      ],
      resultLabel: "Reply result",
      texts: {
        success: {
          title: mode === "replyAll" ? "Svar till alla skickat" : "Svar skickat",
          body: sentTo(to, cc),
        },
        queued: { title: "Svar köat (offline)", body: OFFLINE_BODY },
        failure: { debugLabel: "Reply send failed", title: "Kunde inte skicka svar", unknown: UNKNOWN_ERROR },
        threw: { debugLabel: "Reply send threw", title: "Fel vid skickning av svar" },
      },
    });
  };

  const sendNew: SendActions["sendNew"] = async (request) => {
    const account = senderFor("sendNew");
    if (!account) return { ok: false };
    const to = splitAddressList(request.to);
    if (to.length === 0) {
      console.error("[ui-v2] sendNew: no recipients");
      return { ok: false };
    }
    const cc = present(splitAddressList(request.cc));
    const bcc = present(splitAddressList(request.bcc));
    const htmlBody = bodyToHtml(request.body);
    const attachments = request.attachments.length > 0 ? request.attachments : undefined;
    const subject = request.subject || NO_SUBJECT;
    if (request.scheduleAt) {
      return scheduleOrReport(
        { accountId: account.id, to, cc, bcc, subject, htmlBody, scheduleAt: request.scheduleAt, attachments },
        { debugLabel: "Schedule send failed", title: "Kunde inte schemalägga mail" },
      );
    }
    const from = formatFromAddress(account.email, account.displayName);
    return dispatch({
      accountId: account.id,
      build: () => buildRawEmail({ from, to, cc, bcc, subject, htmlBody, attachments }),
      dispatching: (raw) => ["New mail dispatching", { from, to, cc, bcc, subject, rawLen: raw.length }],
      resultLabel: "New mail result",
      texts: {
        success: { title: "Mail skickat", body: sentTo(to) },
        queued: { title: "Mail köat (offline)", body: OFFLINE_BODY },
        failure: { debugLabel: "New mail send failed", title: "Kunde inte skicka mail", unknown: UNKNOWN_ERROR },
        threw: { debugLabel: "New mail send threw", title: "Fel vid skickning" },
      },
    });
  };

  const sendForward: SendActions["sendForward"] = async (request) => {
    const account = senderFor("sendForward");
    if (!account) return { ok: false };
    const to = trimmedEntries(request.to);
    if (to.length === 0) {
      toastHub.push({ kind: "error", title: "Kan inte vidarebefordra", body: "Ange minst en mottagare." });
      return { ok: false };
    }
    const cc = present(trimmedEntries(request.cc));
    const bcc = present(trimmedEntries(request.bcc));
    const source = messages.find((m) => m.id === request.sourceMessageId) ?? messages[messages.length - 1];
    const htmlBody = bodyToHtml(request.body) + (source ? `<br/>${buildForwardHeader(source)}` : "");
    const { fetched, failed: notFetched } = await fetchForwardAttachments(
      lazyProvider(account.id),
      request.sourceMessageId,
      request.attachments,
      "[sendForward] attachment fetch failed",
    );
    const attachments = fetched.length > 0 ? fetched : undefined;
    const subject = request.subject || NO_SUBJECT;
    if (request.scheduleAt) {
      return scheduleOrReport(
        { accountId: account.id, to, cc, bcc, subject, htmlBody, scheduleAt: request.scheduleAt, attachments },
        { debugLabel: "Schedule forward failed", title: "Kunde inte schemalägga vidarebefordran" },
      );
    }
    const from = formatFromAddress(account.email, account.displayName);
    return dispatch({
      accountId: account.id,
      build: () => buildRawEmail({ from, to, cc, bcc, subject, htmlBody, attachments }),
      dispatching: () => [
        "Forward dispatching",
        { from, to, cc, subject, sourceMessageId: request.sourceMessageId, attachmentsOk: fetched.length, attachmentsFailed: notFetched },
      ],
      texts: {
        success: { title: "Vidarebefordrat", body: sentTo(to) + failedNote(notFetched) },
        queued: { title: "Vidarebefordran köad (offline)", body: "Skickas när du är online igen." },
        failure: { debugLabel: "Forward send failed", title: "Kunde inte vidarebefordra", unknown: "Okänt fel." },
        threw: { debugLabel: "Forward send threw", title: "Fel vid vidarebefordran" },
      },
    });
  };

  const sendStaged: SendActions["sendStaged"] = async (payload) => {
    const account = senderFor("sendStaged");
    if (!account) return { ok: false };
    const to = trimmedEntries(payload.to);
    if (to.length === 0) {
      console.error("[ui-v2][send] sendStaged ABORT — empty recipient list", {
        mode: payload.mode, threadId: payload.threadId, subject: payload.subject,
      });
      debugLog.push("error", "sendStaged aborted: no recipients", { mode: payload.mode, threadId: payload.threadId });
      toastHub.push({ kind: "error", title: "Skickade INTE", body: "Inga mottagare i meddelandet — kontrollera Till-fältet." });
      return { ok: false };
    }
    const cc = present(trimmedEntries(payload.cc));
    const bcc = present(trimmedEntries(payload.bcc));
    const attachments: OutgoingAttachment[] = [...(payload.userAttachments ?? [])];
    let notFetched = 0;
    const forwards = payload.forwardAttachments ?? [];
    const inlines = payload.forwardInlineAttachments ?? [];
    if (payload.mode === "forward" && payload.sourceMessageId && (forwards.length > 0 || inlines.length > 0)) {
      const sourceId = payload.sourceMessageId;
      const provider = lazyProvider(account.id);
      const result = await fetchForwardAttachments(provider, sourceId, forwards, "[sendStaged] forward attachment fetch failed");
      attachments.push(...result.fetched);
      notFetched = result.failed;
      for (const image of inlines) {
        if (!image.providerAttachmentId || !image.contentId) continue;
        try {
          const { data } = await (await provider()).fetchAttachment(sourceId, image.providerAttachmentId);
          attachments.push({
            filename: image.filename,
            mimeType: image.mimeType || "application/octet-stream",
            content: standardBase64(data),
            inline: true,
            contentId: image.contentId,
          });
        } catch (err) {
          console.warn("[sendStaged] inline image fetch failed", image.filename, err);
        }
      }
    }
    const subject = payload.subject || NO_SUBJECT;
    const title = payload.mode === "forward" ? "Vidarebefordrat" : payload.mode === "replyAll" ? "Svar till alla skickat" : "Svar skickat";
    const files = attachments.length > 0 ? attachments : undefined;
    if (payload.scheduleAt) {
      return scheduleOrReport(
        {
          accountId: account.id, to, cc, bcc, subject, htmlBody: payload.htmlBody, scheduleAt: payload.scheduleAt,
          inReplyTo: payload.inReplyTo, references: payload.references, threadId: payload.threadId, attachments: files,
        },
        { debugLabel: "sendStaged schedule failed", title: "Kunde inte schemalägga" },
      );
    }
    return dispatch({
      accountId: account.id,
      threadId: payload.threadId,
      build: () =>
        buildRawEmail({
          from: formatFromAddress(account.email, account.displayName),
          to, cc, bcc, subject, htmlBody: payload.htmlBody,
          inReplyTo: payload.inReplyTo, references: payload.references, attachments: files,
        }),
      dispatching: (raw) => [
        "sendStaged dispatching",
        { mode: payload.mode, to, cc, threadId: payload.threadId, sourceMessageId: payload.sourceMessageId, rawLen: raw.length },
      ],
      texts: {
        success: { title, body: sentTo(to, cc) + failedNote(notFetched) },
        queued: { title: "Köat (offline)", body: OFFLINE_BODY },
        failure: { debugLabel: "sendStaged failed", title: "Kunde inte skicka", unknown: UNKNOWN_ERROR },
        threw: { debugLabel: "sendStaged threw", title: "Fel vid skickning" },
      },
    });
  };

  return { sendReply, sendNew, sendForward, sendStaged };
}

/**
 * The send operations for the open account, thread and messages. They change identity when any of
 * those or the account list change; an operation captured earlier keeps sending with what it had.
 */
export function useSendActions(accountId: string | null, thread: V2Thread | null, messages: readonly ThreadMessage[]): SendActions {
  const accounts = useAccountStore((s) => s.accounts);
  return useMemo(() => createSendActions({ accountId, thread, messages, accounts }), [accountId, thread, messages, accounts]);
}
