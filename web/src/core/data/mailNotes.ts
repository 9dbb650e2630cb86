/**
 * Private notes on a message or on a whole conversation. They live in the local database only:
 * never sent, never synchronised, never queued for a server.
 */
import { getDb, selectFirstBy } from "../db/database";

/** A `mail_notes` row; `message_id` is null for a note on the whole conversation. */
export interface MailNote {
  id: string;
  account_id: string;
  thread_id: string;
  message_id: string | null;
  body: string;
  /** UNIX seconds. */
  created_at: number;
  updated_at: number;
}

const COLUMNS = "id, account_id, thread_id, message_id, body, created_at, updated_at";

/** The note as stored, with the database's own clock for both times. */
export async function createMailNote(
  accountId: string,
  threadId: string,
  messageId: string | null,
  body: string,
): Promise<MailNote> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    `INSERT INTO mail_notes (id, account_id, thread_id, message_id, body, created_at, updated_at)
     VALUES ($1, $2, $3, $4, $5, unixepoch(), unixepoch())`,
    [id, accountId, threadId, messageId, body],
  );
  const stored = await getMailNote(id);
  return stored ?? { id, account_id: accountId, thread_id: threadId, message_id: messageId, body, created_at: 0, updated_at: 0 };
}

/** The conversation's own notes and those of `messageId`, newest first. */
export async function listMailNotes(accountId: string, threadId: string, messageId: string | null): Promise<MailNote[]> {
  const db = await getDb();
  return db.select<MailNote>(
    `SELECT ${COLUMNS} FROM mail_notes
     WHERE account_id = $1 AND thread_id = $2 AND (message_id IS NULL OR message_id = $3)
     ORDER BY created_at DESC, rowid DESC`,
    [accountId, threadId, messageId],
  );
}

export function getMailNote(id: string): Promise<MailNote | null> {
  return selectFirstBy<MailNote>(`SELECT ${COLUMNS} FROM mail_notes WHERE id = $1`, [id]);
}

/** New text and scope: a null `messageId` moves the note onto the whole conversation. */
export async function updateMailNote(id: string, body: string, messageId: string | null): Promise<void> {
  const db = await getDb();
  // The host takes placeholders only in ascending order of first use.
  await db.execute("UPDATE mail_notes SET body = $1, message_id = $2, updated_at = unixepoch() WHERE id = $3", [
    body,
    messageId,
    id,
  ]);
}

export async function deleteMailNote(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM mail_notes WHERE id = $1", [id]);
}
