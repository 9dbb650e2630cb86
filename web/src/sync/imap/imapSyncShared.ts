/**
 * What the initial and the delta IMAP sync share: the clock, the date filter, the error
 * classification, the account's connection settings and the statements both write with.
 */
import { getAccount } from "../../core/accounts/accounts";
import { replaceableClock, unixSeconds, type PausingClock } from "../../core/clock";
import { getDb, type SqlHandle } from "../../core/db/database";
import { normalizeMessageIdHeader } from "../../core/data/addresses";
import { chunked, numberedPlaceholders, type BatchStatement } from "../../core/data/statements";
import { deleteOrphanThreads } from "../../core/data/threads";
import { ensureFreshToken } from "../../core/oauth/oauthTokenManager";
import { parsedMessageColumns, type ParsedMessage } from "../parsedMessage";
import { buildImapConfig } from "./imapCommands";
import { syntheticMessageId } from "./imapMessages";
import type { ImapFolderSyncState } from "./folderSyncState";
import type { ThreadGroup } from "./imapThreading";
import type { ImapConfig, ImapMessage } from "./imapTypes";

export const TAG = "[imapSync]";

export const DEFAULT_WINDOW_DAYS = 365;
export const INBOX_CHUNK = 25;
export const FOLDER_CHUNK = 200;
export const DELTA_CHUNK = 50;
export const GROUPS_PER_WRITE = 100;
export const BREAKER_PAUSE_AT = 3;
export const BREAKER_PAUSE_MS = 15_000;
export const BREAKER_STOP_AT = 5;
export const FOLDER_PAUSE_MS = 1_000;
export const CHUNK_RETRY_PAUSE_MS = 2_000;
export const FLAG_RECONCILE_LIMIT = 200;
export const RECENT_ARCHIVE_LABEL = "INBOX";

export interface ImapSyncProgress {
  phase: "folders" | "messages" | "inbox_ready" | "threading" | "storing_threads" | "done";
  current: number;
  total: number;
  /** The folder's `path`; only in the "messages" phase. */
  folder?: string;
  /** The threads an "inbox_ready" report's chunk wrote or dropped. */
  threadIds?: readonly string[];
}

export interface DeltaSyncResult {
  /** The messages this run stored; always empty from the initial sync. */
  messages: ParsedMessage[];
  /** How many stored messages a delta run removed or changed the read mark of. */
  changed?: number;
}

/** Time and pauses, replaceable so tests neither wait out the breaker nor depend on the date. */
export type SyncClock = PausingClock;

export const clock = replaceableClock();

/** Replaces the engine's clock; without an argument the real one is back. */
export function setSyncClockForTests(replacement?: Partial<SyncClock>): void {
  clock.replace(replacement ?? null);
}

export const nowSeconds = (): number => unixSeconds(clock.now());

/** A folder's state row as a run leaves it, stamped now. */
export function folderStateNow(
  accountId: string,
  folderPath: string,
  uidvalidity: number | null,
  lastUid: number,
  modseq: number | null = null,
): ImapFolderSyncState {
  return { account_id: accountId, folder_path: folderPath, uidvalidity, last_uid: lastUid, modseq, last_sync_at: nowSeconds() };
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** The IMAP SEARCH date form, in UTC: 5-Jan-2024. */
export function formatImapDate(date: Date): string {
  return `${date.getUTCDate()}-${MONTHS[date.getUTCMonth()]}-${date.getUTCFullYear()}`;
}

// SINCE compares whole dates in the server's zone, so the search reaches one day further back
// than the window and the date filter of the run trims the rest.
export function computeSinceDate(days: number): string {
  const since = new Date(clock.now());
  since.setUTCDate(since.getUTCDate() - (days + 1));
  return formatImapDate(since);
}

const CONNECTION_WORDS = ["timed out", "connection", "tcp", "tls", "dns", "econnrefused", "network", "socket"];

/** Whether a failure looks like the network rather than the server's or the account's fault. */
export function isConnectionError(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return CONNECTION_WORDS.some((word) => text.includes(word));
}

/** The text a failure is recorded with: the host rejects with plain strings, code with errors. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  const text = error == null || typeof error === "object" ? "" : String(error);
  return text !== "" ? text : "Unknown error";
}

export async function accountConfig(accountId: string): Promise<{ config: ImapConfig; email: string | null }> {
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  const token = account.auth_method === "oauth2" && account.oauth_provider ? await ensureFreshToken(account) : undefined;
  return { config: buildImapConfig(account, token), email: account.email ?? null };
}

/** The inbox in its common spellings, INBOX.Sent style children included. */
export function folderPriority(folder: { path: string; special_use: string | null }): number {
  const path = folder.path.toLowerCase();
  if (path === "inbox" || (path.startsWith("inbox") && !path.includes("/"))) return 0;
  if (folder.special_use === "\\Sent") return 1;
  if (folder.special_use === "\\Drafts") return 2;
  return 3;
}

/** The identifier threading joins a message by: its Message-ID, else one made from its place. */
export function threadingIdOf(message: ImapMessage, accountId: string): string {
  const own = message.message_id;
  return own != null && own.trim() !== "" ? own : syntheticMessageId(accountId, message.folder, message.uid);
}

/**
 * `threadMessages` keeps one message per identifier; the other copies (the same mail in another
 * folder) belong to the same conversation and are added to the group that holds their identifier.
 */
export function attachCopies(
  groups: readonly ThreadGroup[],
  records: ReadonlyArray<{ id: string; messageId: string }>,
): ThreadGroup[] {
  // Without copies every record already stands in a group: nothing to add, and no map to build
  // after each inbox chunk.
  let grouped = 0;
  for (const g of groups) grouped += g.messageIds.length;
  if (grouped === records.length) return groups.slice();
  const groupOfMessage = new Map<string, number>();
  groups.forEach((g, i) => g.messageIds.forEach((id) => groupOfMessage.set(id, i)));
  const groupOfIdentifier = new Map<string, number>();
  for (const r of records) {
    const at = groupOfMessage.get(r.id);
    if (at !== undefined) groupOfIdentifier.set(r.messageId, at);
  }
  const extra = new Map<number, string[]>();
  for (const r of records) {
    if (groupOfMessage.has(r.id)) continue;
    const at = groupOfIdentifier.get(r.messageId);
    if (at === undefined) continue;
    groupOfMessage.set(r.id, at);
    const list = extra.get(at) ?? [];
    list.push(r.id);
    extra.set(at, list);
  }
  if (extra.size === 0) return groups.slice();
  return groups.map((g, i) => {
    const more = extra.get(i);
    return more ? { threadId: g.threadId, messageIds: [...g.messageIds, ...more] } : g;
  });
}

// ---- Statements

export const THREAD_ROW = `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_important, has_attachments)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
ON CONFLICT(account_id, id) DO UPDATE SET
  subject = excluded.subject, snippet = excluded.snippet, last_message_at = excluded.last_message_at,
  message_count = excluded.message_count, is_read = excluded.is_read, is_starred = excluded.is_starred,
  is_important = excluded.is_important, has_attachments = excluded.has_attachments`;

export const MESSAGE_ROW = `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, bcc_addresses, reply_to, subject, snippet, date, is_read, is_starred, body_html, body_text, body_cached, raw_size, internal_date, list_unsubscribe, list_unsubscribe_post, auth_results, message_id_header, references_header, in_reply_to_header, imap_uid, imap_folder)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27)
ON CONFLICT(account_id, id) DO UPDATE SET
  from_address = excluded.from_address, from_name = excluded.from_name, to_addresses = excluded.to_addresses,
  cc_addresses = excluded.cc_addresses, bcc_addresses = excluded.bcc_addresses, reply_to = excluded.reply_to,
  subject = excluded.subject, snippet = excluded.snippet, date = excluded.date, is_read = excluded.is_read,
  is_starred = excluded.is_starred,
  body_html = COALESCE(excluded.body_html, body_html), body_text = COALESCE(excluded.body_text, body_text),
  body_cached = CASE WHEN excluded.body_html IS NOT NULL THEN 1 ELSE body_cached END,
  raw_size = excluded.raw_size, internal_date = excluded.internal_date,
  list_unsubscribe = excluded.list_unsubscribe, list_unsubscribe_post = excluded.list_unsubscribe_post,
  auth_results = excluded.auth_results,
  message_id_header = COALESCE(excluded.message_id_header, message_id_header),
  references_header = COALESCE(excluded.references_header, references_header),
  in_reply_to_header = COALESCE(excluded.in_reply_to_header, in_reply_to_header),
  imap_uid = COALESCE(excluded.imap_uid, imap_uid), imap_folder = COALESCE(excluded.imap_folder, imap_folder)`;

export const LABEL_ROW = "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)";

export const ATTACHMENT_ROW = `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id, content_id, is_inline)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
ON CONFLICT(id) DO UPDATE SET
  filename = excluded.filename, mime_type = excluded.mime_type, size = excluded.size,
  gmail_attachment_id = excluded.gmail_attachment_id, content_id = excluded.content_id, is_inline = excluded.is_inline`;

export const CLEAR_THREAD_LABELS = "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2";
export const MOVE_MESSAGE = "UPDATE messages SET thread_id = $1 WHERE account_id = $2 AND id = $3";

// A thread row a message has moved away from goes once no message points to it, with its labels.
export const DROP_LEFT_THREAD_LABELS = `DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2
  AND NOT EXISTS (SELECT 1 FROM messages WHERE account_id = $1 AND thread_id = $2)`;
export const DROP_LEFT_THREAD = `DELETE FROM threads WHERE account_id = $1 AND id = $2
  AND NOT EXISTS (SELECT 1 FROM messages WHERE account_id = $1 AND thread_id = $2)`;

export function messageRowParams(
  parsed: ParsedMessage,
  host: ImapMessage,
  accountId: string,
  threadId: string,
): unknown[] {
  return [
    ...parsedMessageColumns(parsed, accountId, threadId, parsed.bodyHtml != null && parsed.bodyHtml !== ""),
    host.message_id ?? null,
    host.references ?? null,
    host.in_reply_to ?? null,
    host.uid,
    host.folder,
  ];
}

export function attachmentStatements(parsed: ParsedMessage, accountId: string): BatchStatement[] {
  return parsed.attachments.map((a) => ({
    sql: ATTACHMENT_ROW,
    params: [
      `${parsed.id}_${a.gmailAttachmentId}`,
      parsed.id,
      accountId,
      a.filename,
      a.mimeType,
      a.size,
      a.gmailAttachmentId,
      a.contentId,
      a.isInline ? 1 : 0,
    ],
  }));
}

// "imap-sent-" rows are the local copies of sent mail; they sort between these two keys, so the
// primary key narrows the delete instead of a scan of the account's messages.
const SENT_COPY_RANGE = "id >= 'imap-sent-' AND id < 'imap-sent.'";

/**
 * Removes the local copy of a sent message once the server's copy arrives, so the mail is not
 * shown twice. The local copy keeps the header's angle brackets, the host's record has none.
 */
export function sentCopyStatements(accountId: string, hosts: readonly ImapMessage[]): BatchStatement[] {
  const ids = [
    ...new Set(hosts.map((h) => normalizeMessageIdHeader(h.message_id)).filter((id): id is string => id !== null)),
  ];
  const out: BatchStatement[] = [];
  for (const group of chunked(ids, 400)) {
    const list = numberedPlaceholders(2, group.length);
    const match = `account_id = $1 AND ${SENT_COPY_RANGE} AND (TRIM(message_id_header) IN (${list})
      OR TRIM(message_id_header) IN (${group.map((_, i) => `'<' || $${i + 2} || '>'`).join(", ")}))`;
    out.push({
      sql: `DELETE FROM attachments WHERE account_id = $1 AND message_id IN (SELECT id FROM messages WHERE ${match})`,
      params: [accountId, ...group],
    });
    out.push({ sql: `DELETE FROM messages WHERE ${match}`, params: [accountId, ...group] });
  }
  return out;
}

/**
 * The thread row over every message the thread now holds, computed by SQL so that the rows written
 * earlier in the same batch count. Copies of one mail count once.
 */
export const THREAD_FROM_MESSAGES = `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_important, has_attachments)
SELECT $1, $2,
  (SELECT subject FROM messages WHERE account_id = $2 AND thread_id = $1 ORDER BY date ASC, id ASC LIMIT 1),
  (SELECT snippet FROM messages WHERE account_id = $2 AND thread_id = $1 ORDER BY date DESC, id DESC LIMIT 1),
  MAX(m.date),
  COUNT(DISTINCT COALESCE(NULLIF(TRIM(m.message_id_header, '<> '), ''), m.id)),
  MIN(m.is_read), MAX(m.is_starred), 0,
  MAX(EXISTS (SELECT 1 FROM attachments a WHERE a.account_id = m.account_id AND a.message_id = m.id))
FROM messages m WHERE m.account_id = $2 AND m.thread_id = $1
GROUP BY m.account_id
ON CONFLICT(account_id, id) DO UPDATE SET
  subject = excluded.subject, snippet = excluded.snippet, last_message_at = excluded.last_message_at,
  message_count = excluded.message_count, is_read = excluded.is_read, is_starred = excluded.is_starred,
  has_attachments = excluded.has_attachments`;

/** Sets a thread read when none of its stored messages is unread; completed by a `WHERE`. */
export const THREAD_READ_FROM_MESSAGES = `UPDATE threads SET is_read = CASE WHEN EXISTS (
    SELECT 1 FROM messages m WHERE m.account_id = threads.account_id AND m.thread_id = threads.id AND m.is_read = 0)
  THEN 0 ELSE 1 END`;

/**
 * The threads' read state, and their `UNREAD` label, from their stored messages. What a run
 * fetched may be older than a mark the user set here meanwhile, which is in the messages already
 * (and on its way to the server), so a row written from fetched values is corrected by this.
 */
export function threadReadStatements(accountId: string, threadIds: Iterable<string>): BatchStatement[] {
  const out: BatchStatement[] = [];
  for (const group of chunked([...new Set(threadIds)], 500)) {
    const ids = numberedPlaceholders(2, group.length);
    const params = [accountId, ...group];
    out.push(
      { sql: `${THREAD_READ_FROM_MESSAGES} WHERE account_id = $1 AND id IN (${ids})`, params },
      { sql: `DELETE FROM thread_labels WHERE account_id = $1 AND label_id = 'UNREAD' AND thread_id IN (${ids})`, params },
      {
        sql: `INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id)
          SELECT account_id, id, 'UNREAD' FROM threads WHERE account_id = $1 AND id IN (${ids}) AND is_read = 0`,
        params,
      },
    );
  }
  return out;
}

/** `UNREAD` and `STARRED` of a thread follow its row's recomputed state. */
export function flagLabelStatements(accountId: string, threadId: string): BatchStatement[] {
  return [
    {
      sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id IN ('UNREAD', 'STARRED')",
      params: [accountId, threadId],
    },
    {
      sql: `INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id)
        SELECT account_id, id, 'UNREAD' FROM threads WHERE account_id = $1 AND id = $2 AND is_read = 0`,
      params: [accountId, threadId],
    },
    {
      sql: `INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id)
        SELECT account_id, id, 'STARRED' FROM threads WHERE account_id = $1 AND id = $2 AND is_starred = 1`,
      params: [accountId, threadId],
    },
  ];
}

/**
 * The threads among `threadIds` with local operations not yet on the server, in one read. A row
 * under replay counts: its change has not reached the server either.
 */
export async function threadsWithPendingOps(accountId: string, threadIds: readonly string[]): Promise<Map<string, number>> {
  const counts = new Map<string, number>();
  if (threadIds.length === 0) return counts;
  const db = await getDb();
  for (const group of chunked([...new Set(threadIds)], 500)) {
    const rows = await db.select<{ resource_id: string; n: number }>(
      `SELECT resource_id, COUNT(*) AS n FROM pending_operations
       WHERE account_id = $1 AND status IN ('pending', 'executing') AND resource_id IN (${numberedPlaceholders(2, group.length)})
       GROUP BY resource_id`,
      [accountId, ...group],
    );
    for (const r of rows) counts.set(r.resource_id, Number(r.n));
  }
  return counts;
}

export async function sweepOrphanThreads(accountId: string): Promise<void> {
  try {
    const n = await deleteOrphanThreads(accountId);
    if (n > 0) console.log(`${TAG} swept ${n} orphan thread(s)`);
  } catch (e) {
    console.error(`${TAG} orphan sweep failed (non-fatal)`, e);
  }
}

export async function executeAll(db: SqlHandle, statements: readonly BatchStatement[]): Promise<void> {
  for (const s of statements) await db.execute(s.sql, s.params as unknown[]);
}
