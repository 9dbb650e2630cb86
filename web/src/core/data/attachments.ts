/**
 * Attachment metadata per message, written by the sync engines and read by the thread views and
 * the attachment library.
 */
import { getDb } from "../db/database";
import { chunked, numberedPlaceholders, writeHandle, type SqlHandle } from "./statements";

/** An `attachments` row as stored. */
export interface DbAttachment {
  id: string;
  message_id: string;
  account_id: string;
  filename: string | null;
  mime_type: string | null;
  size: number | null;
  gmail_attachment_id: string | null;
  content_id: string | null;
  is_inline: number;
  local_path: string | null;
  cached_at: number | null;
  cache_size: number | null;
  imap_part_id: string | null;
}

export interface AttachmentUpsert {
  id: string;
  messageId: string;
  accountId: string;
  filename: string | null;
  mimeType: string | null;
  size: number | null;
  /** The provider's handle for fetching the content; for IMAP the MIME part id. */
  gmailAttachmentId: string | null;
  contentId: string | null;
  isInline: boolean;
}

/** An attachment of the library, with the context of the message that carries it. */
export interface AccountAttachment extends DbAttachment {
  from_address: string | null;
  from_name: string | null;
  date: number;
  subject: string | null;
  thread_id: string;
}

export interface AttachmentSender {
  from_address: string;
  from_name: string | null;
  count: number;
}

// Well below any limit on bound values, and keeps each read of the service small.
const IDS_PER_QUERY = 500;

/**
 * The owner and the cache columns keep what they hold: the cache alone writes its columns, so a
 * re-synced attachment stays cached, and an id never moves to another message.
 */
export async function upsertAttachment(a: AttachmentUpsert, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute(
    `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id, content_id, is_inline)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
     ON CONFLICT(id) DO UPDATE SET
       filename = $4,
       mime_type = $5,
       size = $6,
       gmail_attachment_id = $7,
       content_id = $8,
       is_inline = $9`,
    [
      a.id,
      a.messageId,
      a.accountId,
      a.filename ?? null,
      a.mimeType ?? null,
      a.size ?? null,
      a.gmailAttachmentId ?? null,
      a.contentId ?? null,
      a.isInline ? 1 : 0,
    ],
  );
}

// The library lists files the user can name; a part without a file name is a body part, not a file.
const NAMED_ATTACHMENTS_OF_ACCOUNT = `FROM attachments a
  JOIN messages m ON a.message_id = m.id AND a.account_id = m.account_id
  WHERE a.account_id = $1 AND a.filename IS NOT NULL AND a.filename != ''`;

export async function getAttachmentsForAccount(accountId: string, limit = 200, offset = 0): Promise<AccountAttachment[]> {
  const db = await getDb();
  return db.select<AccountAttachment>(
    `SELECT a.*, m.from_address, m.from_name, m.date, m.subject, m.thread_id
     ${NAMED_ATTACHMENTS_OF_ACCOUNT}
     ORDER BY m.date DESC
     LIMIT $2 OFFSET $3`,
    [accountId, limit, offset],
  );
}

export async function getAttachmentSenders(accountId: string): Promise<AttachmentSender[]> {
  const db = await getDb();
  return db.select<AttachmentSender>(
    `SELECT m.from_address, m.from_name, COUNT(*) AS count
     ${NAMED_ATTACHMENTS_OF_ACCOUNT} AND m.from_address IS NOT NULL
     GROUP BY m.from_address
     ORDER BY count DESC`,
    [accountId],
  );
}

export async function getAttachmentsForMessage(accountId: string, messageId: string): Promise<DbAttachment[]> {
  const db = await getDb();
  return db.select<DbAttachment>(
    "SELECT * FROM attachments WHERE account_id = $1 AND message_id = $2 ORDER BY filename ASC",
    [accountId, messageId],
  );
}

/** Each message's attachments by file name; messages without any are absent from the answer. */
export async function getAttachmentsForMessages(
  accountId: string,
  messageIds: readonly string[],
): Promise<Map<string, DbAttachment[]>> {
  const out = new Map<string, DbAttachment[]>();
  if (messageIds.length === 0) return out;
  const db = await getDb();
  // Distinct ids keep every message's rows inside one query, so each list keeps its order.
  for (const ids of chunked([...new Set(messageIds)], IDS_PER_QUERY)) {
    const rows = await db.select<DbAttachment>(
      `SELECT * FROM attachments WHERE account_id = $1 AND message_id IN (${numberedPlaceholders(2, ids.length)})
       ORDER BY filename ASC`,
      [accountId, ...ids],
    );
    for (const row of rows) {
      const list = out.get(row.message_id);
      if (list) list.push(row);
      else out.set(row.message_id, [row]);
    }
  }
  return out;
}
