/**
 * The records the composers, the send hook and the stored drafts pass to each other. The field
 * names of `ComposeDraftPayload` are a stored format: drafts written by an earlier run are read
 * back after a restart, so they never change.
 */

/** An address of a recipient field; `name` may equal the address. */
export interface Recipient {
  name: string;
  email: string;
}

/** A file attached in a composer. */
export interface ComposeAttachment {
  id: string;
  filename: string;
  mimeType: string;
  size: number;
  /** Standard base64 of the whole file. */
  contentBase64: string;
}

/** A file as the message builder takes it. */
export interface OutgoingAttachment {
  filename: string;
  mimeType: string;
  /** Standard base64. */
  content: string;
  inline?: boolean;
  contentId?: string;
}

/** The drag data type under which a stored attachment travels to a composer. */
export const ATTACHMENT_DRAG_TYPE = "application/x-dariv-attachment";

/** A stored attachment on its way to a composer; the composer fetches the bytes itself. */
export interface AttachmentDragPayload {
  accountId: string;
  /** The local id of the message. */
  messageId: string;
  /** The id of the `attachments` row, or of the task attachment. */
  attachmentDbId: string;
  providerAttachmentId: string | null;
  filename: string;
  mimeType: string | null;
  size: number;
  /** "task" for a task attachment; absent (or anything else) for mail. */
  source?: string;
}

/** An attachment as a stored draft keeps it. */
export interface DraftAttachment {
  name: string;
  mime: string;
  size: number;
  base64: string;
}

/** The JSON text of a stored draft (`compose_drafts.payload`). */
export interface ComposeDraftPayload {
  to: Recipient[];
  cc: Recipient[];
  bcc: Recipient[];
  showCc: boolean;
  showBcc: boolean;
  /** As typed: a trailing blank is the user's, not noise. */
  subject: string;
  bodyHtml: string;
  attachments: DraftAttachment[];
  /** Present only on a reply composer's draft; the frame tells the two kinds apart by it. */
  reply?: unknown;
}

/** The type of a file that does not say what it is. */
export const UNKNOWN_MIME_TYPE = "application/octet-stream";

/** The id of a newly added attachment: the prefix, the time in ms and six base-36 characters. */
export function newAttachmentId(prefix = "att", now: number = Date.now()): string {
  let random = "";
  while (random.length < 6) random += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}-${now}-${random}`;
}

/** A file's own type, or the unknown type when it gives none. */
export function attachmentMimeType(type: string | null | undefined): string {
  return type || UNKNOWN_MIME_TYPE;
}

/** The attachments of a restored draft, in their stored order. */
export function restoredAttachments(stored: readonly DraftAttachment[]): ComposeAttachment[] {
  return stored.map((a, index) => ({
    id: `restored-${index}`,
    filename: a.name,
    mimeType: attachmentMimeType(a.mime),
    size: a.size,
    contentBase64: a.base64,
  }));
}

/** The attachments as a draft stores them. */
export function draftAttachments(attachments: readonly ComposeAttachment[]): DraftAttachment[] {
  return attachments.map((a) => ({ name: a.filename, mime: a.mimeType, size: a.size, base64: a.contentBase64 }));
}
