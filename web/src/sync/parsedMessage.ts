/**
 * One message as every mail source hands it on: the IMAP, Graph and Gmail conversions and each
 * provider's `fetchMessage` all produce these records, and the sync engines store them through
 * `upsertMessage` and `upsertAttachment`. Each producer decides how it fills them.
 */

import type { AttachmentUpsert } from "../core/data/attachments";
import type { StoredMessage } from "../core/data/messages";

/** One attachment part of a `ParsedMessage`. */
export interface ParsedAttachment {
  filename: string;
  mimeType: string;
  /** bytes */
  size: number;
  /**
   * The provider's id for the part: the MIME part id for IMAP, the attachment id for Graph and
   * Gmail. One name for all three so the attachment rows and the download path need no branch.
   */
  gmailAttachmentId: string;
  /** Without angle brackets. */
  contentId: string | null;
  isInline: boolean;
}

/** A message in provider-neutral form. */
export interface ParsedMessage {
  /** IMAP: "imap-" + account id + "-" + folder + "-" + UID; otherwise the provider's message id. */
  id: string;
  /** The provider's conversation id; "" out of the IMAP conversion until threading fills it in. */
  threadId: string;
  fromAddress: string | null;
  fromName: string | null;
  /** Each list one comma-separated text. */
  toAddresses: string | null;
  ccAddresses: string | null;
  bccAddresses: string | null;
  replyTo: string | null;
  subject: string | null;
  /** "" when there is no preview. */
  snippet: string;
  /** ms since the epoch */
  date: number;
  isRead: boolean;
  isStarred: boolean;
  /** null when not fetched or absent. */
  bodyHtml: string | null;
  bodyText: string | null;
  /** bytes of the message source; 0 when the provider does not say */
  rawSize: number;
  /** ms since the epoch: when the provider received the message */
  internalDate: number;
  /** Folder or label ids, with "UNREAD", "STARRED" and "DRAFT" as flag labels. */
  labelIds: string[];
  hasAttachments: boolean;
  attachments: ParsedAttachment[];
  listUnsubscribe: string | null;
  listUnsubscribePost: string | null;
  /** The sender-authentication verdicts in the form the `auth_results` column stores. */
  authResults: string | null;
  // Only the Graph conversion sets these three: its sync engine threads by the headers, which
  // the other providers either thread themselves or carry elsewhere.
  _messageIdHeader?: string | null;
  _referencesHeader?: string | null;
  _inReplyToHeader?: string | null;
}

/**
 * The `messages` columns every engine fills from the record alike, in the order of its
 * insert: id, account_id, thread_id, from_address … auth_results. `bodyCached` is each engine's own
 * rule for whether the stored body counts as fetched.
 */
export function parsedMessageColumns(parsed: ParsedMessage, accountId: string, threadId: string, bodyCached: boolean): unknown[] {
  return [
    parsed.id,
    accountId,
    threadId,
    parsed.fromAddress,
    parsed.fromName,
    parsed.toAddresses,
    parsed.ccAddresses,
    parsed.bccAddresses,
    parsed.replyTo,
    parsed.subject,
    parsed.snippet,
    parsed.date,
    parsed.isRead ? 1 : 0,
    parsed.isStarred ? 1 : 0,
    parsed.bodyHtml,
    parsed.bodyText,
    bodyCached ? 1 : 0,
    parsed.rawSize,
    parsed.internalDate,
    parsed.listUnsubscribe,
    parsed.listUnsubscribePost,
    parsed.authResults,
  ];
}

/**
 * The record as `upsertMessage` takes it, in the given thread; bodies as the record has them. Each
 * engine then sets what its own rules decide (empty bodies, headers, IMAP place, change time).
 */
export function storedMessageOf(parsed: ParsedMessage, accountId: string, threadId: string): StoredMessage {
  return {
    id: parsed.id,
    accountId,
    threadId,
    fromAddress: parsed.fromAddress,
    fromName: parsed.fromName,
    toAddresses: parsed.toAddresses,
    ccAddresses: parsed.ccAddresses,
    bccAddresses: parsed.bccAddresses,
    replyTo: parsed.replyTo,
    subject: parsed.subject,
    snippet: parsed.snippet,
    date: parsed.date,
    isRead: parsed.isRead,
    isStarred: parsed.isStarred,
    bodyHtml: parsed.bodyHtml,
    bodyText: parsed.bodyText,
    rawSize: parsed.rawSize,
    internalDate: parsed.internalDate,
    listUnsubscribe: parsed.listUnsubscribe,
    listUnsubscribePost: parsed.listUnsubscribePost,
    authResults: parsed.authResults,
  };
}

/** The attachment row of one part of a stored message, under the row id the engine chose. */
export function storedAttachmentOf(part: ParsedAttachment, id: string, messageId: string, accountId: string): AttachmentUpsert {
  return {
    id,
    messageId,
    accountId,
    filename: part.filename,
    mimeType: part.mimeType,
    size: part.size,
    gmailAttachmentId: part.gmailAttachmentId,
    contentId: part.contentId,
    isInline: part.isInline,
  };
}
