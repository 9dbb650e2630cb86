/**
 * Stored messages: what the sync engines write and the thread views, composer and search read.
 */
import { boolToInt, getDb } from "../db/database";
import { indexContactsFromMessage } from "./contacts";
import { chunked, executeTogether, numberedPlaceholders, writeHandle, type SqlHandle } from "./statements";

/** One row of `messages`, as stored. */
export interface DbMessage {
  id: string;
  account_id: string;
  thread_id: string;
  from_address: string | null;
  from_name: string | null;
  to_addresses: string | null;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  reply_to: string | null;
  subject: string | null;
  snippet: string | null;
  date: number;
  is_read: number;
  is_starred: number;
  body_html: string | null;
  body_text: string | null;
  body_cached: number;
  raw_size: number | null;
  internal_date: number | null;
  list_unsubscribe: string | null;
  list_unsubscribe_post: string | null;
  auth_results: string | null;
  message_id_header: string | null;
  references_header: string | null;
  in_reply_to_header: string | null;
  imap_uid: number | null;
  imap_folder: string | null;
  last_modified_at: number | null;
  push_observed_at: number | null;
}

/**
 * A message as a sync engine hands it over. Address lists are one text each: comma-separated
 * entries, each a bare address or a display name with the address in angle brackets. Bodies are
 * null while not fetched; a fetch that found no HTML gives "" so the message counts as fetched.
 */
export interface StoredMessage {
  id: string;
  accountId: string;
  threadId: string;
  fromAddress: string | null;
  fromName: string | null;
  toAddresses: string | null;
  ccAddresses: string | null;
  bccAddresses: string | null;
  replyTo: string | null;
  subject: string | null;
  snippet: string | null;
  /** ms since the epoch */
  date: number;
  isRead: boolean;
  isStarred: boolean;
  bodyHtml: string | null;
  bodyText: string | null;
  rawSize: number | null;
  internalDate: number | null;
  listUnsubscribe?: string | null;
  listUnsubscribePost?: string | null;
  authResults?: string | null;
  messageIdHeader?: string | null;
  referencesHeader?: string | null;
  inReplyToHeader?: string | null;
  imapUid?: number | null;
  imapFolder?: string | null;
  /** ms since the epoch; the current time when absent */
  lastModifiedAt?: number;
}

// The insert carries the table's columns in order, so body_html is $15 and last_modified_at $28.
// On conflict the message keeps its thread (only updateMessageThreadIds moves it), a body or
// header that was not fetched this time (NULL) keeps the stored one, and last_modified_at never
// moves backwards.
const UPSERT_MESSAGE = `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, bcc_addresses, reply_to, subject, snippet, date, is_read, is_starred, body_html, body_text, body_cached, raw_size, internal_date, list_unsubscribe, list_unsubscribe_post, auth_results, message_id_header, references_header, in_reply_to_header, imap_uid, imap_folder, last_modified_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28)
ON CONFLICT(account_id, id) DO UPDATE SET
  from_address = $4, from_name = $5, to_addresses = $6, cc_addresses = $7, bcc_addresses = $8, reply_to = $9,
  subject = $10, snippet = $11, date = $12, is_read = $13, is_starred = $14,
  body_html = COALESCE($15, body_html), body_text = COALESCE($16, body_text),
  body_cached = CASE WHEN $15 IS NOT NULL THEN 1 ELSE body_cached END,
  raw_size = $18, internal_date = $19, list_unsubscribe = $20, list_unsubscribe_post = $21, auth_results = $22,
  message_id_header = COALESCE($23, message_id_header), references_header = COALESCE($24, references_header),
  in_reply_to_header = COALESCE($25, in_reply_to_header), imap_uid = COALESCE($26, imap_uid),
  imap_folder = COALESCE($27, imap_folder),
  last_modified_at = MAX(COALESCE(last_modified_at, 0), $28)`;

// SQLite's own default limit on variables is far above this; the bound keeps one statement's
// text and parameter list small whatever a caller hands in.
const THREAD_MOVE_GROUP = 500;

const DEFAULT_CORRESPONDENCE_WINDOW_MS = 365 * 24 * 60 * 60 * 1000;
const CORRESPONDENCE_ROWS = 20;
const ADDRESS_PATTERN = /[\w.+-]+@[\w.-]+\.\w+/g;

const pendingIndexing = new Set<Promise<void>>();

export async function getMessagesForThread(accountId: string, threadId: string): Promise<DbMessage[]> {
  const db = await getDb();
  return db.select<DbMessage>("SELECT * FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date ASC", [
    accountId,
    threadId,
  ]);
}

/**
 * Inserts the message or merges it into the stored row, then feeds its addresses to the contact
 * book without waiting: a sync must not slow down for the address book. Every call counts the
 * addresses again, a repeated upsert of the same message included.
 */
export async function upsertMessage(message: StoredMessage, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  const bodyHtml = message.bodyHtml;
  await handle.execute(UPSERT_MESSAGE, [
    message.id,
    message.accountId,
    message.threadId,
    message.fromAddress,
    message.fromName,
    message.toAddresses,
    message.ccAddresses,
    message.bccAddresses,
    message.replyTo,
    message.subject,
    message.snippet,
    message.date,
    boolToInt(message.isRead),
    boolToInt(message.isStarred),
    bodyHtml,
    message.bodyText,
    typeof bodyHtml === "string" && bodyHtml.length > 0 ? 1 : 0,
    message.rawSize,
    message.internalDate,
    message.listUnsubscribe ?? null,
    message.listUnsubscribePost ?? null,
    message.authResults ?? null,
    message.messageIdHeader ?? null,
    message.referencesHeader ?? null,
    message.inReplyToHeader ?? null,
    message.imapUid ?? null,
    message.imapFolder ?? null,
    message.lastModifiedAt ?? Date.now(),
  ]);
  startContactIndexing(message);
}

function startContactIndexing(message: StoredMessage): void {
  const { fromAddress, fromName, toAddresses, ccAddresses, bccAddresses, replyTo } = message;
  const run: Promise<void> = (async () => {
    try {
      await indexContactsFromMessage({ fromAddress, fromName, toAddresses, ccAddresses, bccAddresses, replyTo });
    } catch (e) {
      console.warn("[upsertMessage] indexContactsFromMessage failed:", e);
    }
  })().finally(() => pendingIndexing.delete(run));
  pendingIndexing.add(run);
}

/** Resolves once the contact indexing started by upserts so far (and any started meanwhile) is done. */
export async function contactIndexingIdle(): Promise<void> {
  while (pendingIndexing.size > 0) await Promise.all([...pendingIndexing]);
}

export async function deleteMessage(accountId: string, messageId: string, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("DELETE FROM messages WHERE account_id = $1 AND id = $2", [accountId, messageId]);
}

/**
 * Writes a fetched body into a stored message. A fetch that found no HTML stores "" so the
 * message counts as fetched and is not asked for again.
 */
export async function storeMessageBody(accountId: string, messageId: string, html: string | null, text: string | null, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("UPDATE messages SET body_html = $1, body_text = $2, body_cached = 1 WHERE account_id = $3 AND id = $4", [
    html ?? "",
    text,
    accountId,
    messageId,
  ]);
}

/**
 * Moves the messages to another thread. The groups go to the host together, so a move is never
 * left half-done with a thread split between its old and new id.
 */
export async function updateMessageThreadIds(
  accountId: string,
  messageIds: readonly string[],
  threadId: string,
  db?: SqlHandle,
): Promise<void> {
  const statements = chunked(messageIds, THREAD_MOVE_GROUP).map((ids) => ({
    sql: `UPDATE messages SET thread_id = $1 WHERE account_id = $2 AND id IN (${numberedPlaceholders(3, ids.length)})`,
    params: [threadId, accountId, ...ids],
  }));
  await executeTogether(statements, db);
}

export async function deleteAllMessagesForAccount(accountId: string, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("DELETE FROM messages WHERE account_id = $1", [accountId]);
}

/** The account's latest messages from that address with a body worth reading (style samples). */
export async function getRecentSentMessages(accountId: string, fromAddress: string, limit = 15): Promise<DbMessage[]> {
  const db = await getDb();
  return db.select<DbMessage>(
    `SELECT * FROM messages
     WHERE account_id = $1 AND from_address COLLATE NOCASE = $2
       AND body_text IS NOT NULL AND LENGTH(body_text) > 50
     ORDER BY date DESC LIMIT $3`,
    [accountId, fromAddress, limit],
  );
}

/**
 * Whether the own address sent mail to the other one within the window. The LIKE only narrows
 * the rows; an address is counted only when it equals the other one exactly, so "jimbob@x.se"
 * does not stand for "bob@x.se".
 */
export async function hasCorrespondedWith(
  accountId: string,
  ownAddress: string,
  otherAddress: string | null | undefined,
  windowMs: number = DEFAULT_CORRESPONDENCE_WINDOW_MS,
): Promise<boolean> {
  const other = (otherAddress ?? "").trim().toLowerCase();
  if (other === "" || !other.includes("@")) return false;
  const db = await getDb();
  const rows = await db.select<{ to_addresses: string | null; cc_addresses: string | null; bcc_addresses: string | null }>(
    // Through the sender's index: the window covers most of a mailbox, the own address a part of it.
    `SELECT to_addresses, cc_addresses, bcc_addresses FROM messages INDEXED BY idx_messages_from_nocase
     WHERE account_id = $1 AND from_address COLLATE NOCASE = $2 AND date >= $3
       AND (LOWER(COALESCE(to_addresses, '')) LIKE '%' || LOWER($4) || '%'
         OR LOWER(COALESCE(cc_addresses, '')) LIKE '%' || LOWER($4) || '%'
         OR LOWER(COALESCE(bcc_addresses, '')) LIKE '%' || LOWER($4) || '%')
     LIMIT ${CORRESPONDENCE_ROWS}`,
    [accountId, ownAddress, Date.now() - windowMs, other],
  );
  return rows.some((row) => {
    const lists = [row.to_addresses, row.cc_addresses, row.bcc_addresses].filter((l): l is string => !!l).join(",");
    return (lists.match(ADDRESS_PATTERN) ?? []).some((found) => found.toLowerCase() === other);
  });
}
