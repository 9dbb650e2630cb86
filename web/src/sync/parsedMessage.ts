/**
 * One message as every mail source hands it on: the IMAP, Graph and Gmail conversions and each
 * provider's `fetchMessage` all produce these records, and the sync engines store them through
 * `upsertMessage` and `upsertAttachment`. Each producer decides how it fills them.
 */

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
