/**
 * What Send and Schedule do with a composed message: it is captured whole at the moment of the
 * click, so a composer opened meanwhile changes nothing; it leaves after the undo delay, and one
 * that the server refuses for good is kept as a draft with a notice instead of being lost.
 */
import { archiveThread, createDraft, deleteDraft, sendEmail } from "../../actions/emailActions";
import { recordContact } from "../../core/data/contacts";
import { scheduleEmail } from "../../core/data/scheduledEmails";
import { selectFirstBy } from "../../core/db/database";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import { toastHub } from "../../core/toastHub";
import type { ComposerAttachment } from "../../stores/composerStore";
import { useUiStore } from "../../stores/uiStore";
import { readUndoSendDelayMs, startPendingSend } from "./pendingSends";

export interface ComposedMessage {
  accountId: string;
  from: string;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  /** The body as sent: editor HTML and signature block. */
  htmlBody: string;
  threadId: string | null;
  /** Local id of the message answered or forwarded. */
  inReplyToMessageId: string | null;
  attachments: Pick<ComposerAttachment, "filename" | "mimeType" | "content">[];
  draftId: string | null;
}

interface ThreadingRow {
  message_id_header: string | null;
  references_header: string | null;
}

/** In-Reply-To and References of an answer: the source's Message-ID, after its own References. */
export async function threadingHeaders(accountId: string, localMessageId: string | null): Promise<{ inReplyTo?: string; references?: string }> {
  if (!localMessageId) return {};
  const row = await selectFirstBy<ThreadingRow>("SELECT message_id_header, references_header FROM messages WHERE account_id = $1 AND id = $2", [accountId, localMessageId]);
  const id = row?.message_id_header?.trim();
  if (!id) return {};
  const references = [row?.references_header?.trim() ?? "", id].filter((part) => part !== "").join(" ");
  return { inReplyTo: id, references };
}

export async function buildComposedRaw(message: ComposedMessage): Promise<string> {
  return buildRawEmail({
    from: message.from,
    to: message.to,
    ...(message.cc.length > 0 ? { cc: message.cc } : {}),
    ...(message.bcc.length > 0 ? { bcc: message.bcc } : {}),
    subject: message.subject,
    htmlBody: message.htmlBody,
    ...(await threadingHeaders(message.accountId, message.inReplyToMessageId)),
    ...(message.threadId ? { threadId: message.threadId } : {}),
    ...(message.attachments.length > 0
      ? { attachments: message.attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.content })) }
      : {}),
  });
}

/** The bare address of an entry typed as "Name <address>" or as the address alone. */
export function addressOf(entry: string): string {
  const bracketed = /<([^>]*)>/.exec(entry);
  return (bracketed ? bracketed[1]! : entry).trim();
}

/**
 * Sends now. A refusal keeps the message: the autosaved draft stays, or, without one, a draft is
 * made from the message; either way the user is told. Answers whether the message left.
 */
export async function deliverComposed(message: ComposedMessage, raw: string): Promise<boolean> {
  const threadId = message.threadId ?? undefined;
  try {
    const result = await sendEmail(message.accountId, raw, threadId);
    if (!result.success) {
      if (!message.draftId) await createDraft(message.accountId, raw, threadId).catch(() => undefined);
      toastHub.push({ kind: "error", title: "Message not sent", body: `Kept in Drafts: ${result.error ?? "the server refused it"}` });
      return false;
    }
    if (message.draftId) await deleteDraft(message.accountId, message.draftId).catch(() => undefined);
    if (useUiStore.getState().sendAndArchive && message.threadId) {
      await archiveThread(message.accountId, message.threadId, []).catch(() => undefined);
    }
    for (const entry of [...message.to, ...message.cc, ...message.bcc]) {
      const address = addressOf(entry);
      if (address) await recordContact(address, null).catch(() => undefined);
    }
    return true;
  } catch (error) {
    console.error("Failed to send email:", error);
    return false;
  }
}

/**
 * Send behind the undo toast: the message is built now, leaves after the configured delay, and
 * Undo hands it to `restore` instead.
 */
export async function sendWithUndo(message: ComposedMessage, restore: (message: ComposedMessage) => void): Promise<void> {
  const [raw, delayMs] = await Promise.all([buildComposedRaw(message), readUndoSendDelayMs()]);
  startPendingSend({
    delayMs,
    deliver: async () => {
      await deliverComposed(message, raw);
    },
    restore: () => restore(message),
  });
}

/** A send-later row for `scheduledAt` (UNIX seconds); the draft, if any, is then removed. */
export async function scheduleComposed(message: ComposedMessage, scheduledAt: number): Promise<void> {
  const joined = (list: string[]) => (list.length > 0 ? list.join(", ") : null);
  await scheduleEmail({
    accountId: message.accountId,
    toAddresses: message.to.join(", "),
    ccAddresses: joined(message.cc),
    bccAddresses: joined(message.bcc),
    subject: message.subject,
    bodyHtml: message.htmlBody,
    replyToMessageId: message.inReplyToMessageId,
    threadId: message.threadId,
    scheduledAt,
    signatureId: null,
    attachmentPaths:
      message.attachments.length > 0
        ? JSON.stringify(message.attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.content })))
        : null,
  });
  if (message.draftId) await deleteDraft(message.accountId, message.draftId).catch(() => undefined);
}
