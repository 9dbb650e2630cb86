/**
 * The send-later queue (`scheduled_emails`): the rows the composers write and the statuses the
 * send job moves them through. Tests may put a store keeping the writing contract in its place.
 */
import { replaceableClock, unixSeconds } from "../clock";
import { getDb } from "../db/database";

export interface NewScheduledEmail {
  accountId: string;
  /** Recipient texts joined with ", "; quoted names stay quoted. */
  toAddresses: string;
  ccAddresses: string | null;
  bccAddresses: string | null;
  subject: string;
  bodyHtml: string;
  replyToMessageId: string | null;
  threadId: string | null;
  /** UNIX seconds. */
  scheduledAt: number;
  signatureId: string | null;
  /** JSON of the attachment records, or null. */
  attachmentPaths: string | null;
}

export interface NewRemoteScheduledEmail extends Omit<NewScheduledEmail, "signatureId" | "attachmentPaths"> {
  graphMessageId: string;
}

export interface ScheduledEmailStore {
  /** A 'pending' row for the local checker; answers the row id. */
  scheduleEmail(row: NewScheduledEmail): Promise<string>;
  /** A 'queued_remote' row for a message the server holds; answers the row id. */
  recordRemoteScheduledEmail(row: NewRemoteScheduledEmail): Promise<string>;
}

export type ScheduledEmailStatus = "pending" | "sending" | "sent" | "failed" | "queued_remote";

/** A `scheduled_emails` row as stored; times in UNIX seconds. */
export interface DbScheduledEmail {
  id: string;
  account_id: string;
  to_addresses: string;
  cc_addresses: string | null;
  bcc_addresses: string | null;
  subject: string | null;
  body_html: string;
  reply_to_message_id: string | null;
  thread_id: string | null;
  scheduled_at: number;
  signature_id: string | null;
  attachment_paths: string | null;
  status: string;
  created_at: number;
  graph_message_id?: string | null;
}

/** The time the queue reads "now" from; tests pin it. */
export const scheduledEmailClock = replaceableClock();

/** Inserts a row of the columns both kinds share, plus the kind's own; answers its new id. */
async function insertScheduled(row: NewRemoteScheduledEmail | NewScheduledEmail, own: Record<string, unknown>): Promise<string> {
  const id = crypto.randomUUID();
  const columns: Record<string, unknown> = {
    id,
    account_id: row.accountId,
    to_addresses: row.toAddresses,
    cc_addresses: row.ccAddresses,
    bcc_addresses: row.bccAddresses,
    subject: row.subject,
    body_html: row.bodyHtml,
    reply_to_message_id: row.replyToMessageId,
    thread_id: row.threadId,
    scheduled_at: row.scheduledAt,
    ...own,
  };
  const names = Object.keys(columns);
  const db = await getDb();
  await db.execute(
    `INSERT INTO scheduled_emails (${names.join(", ")}) VALUES (${names.map((_, i) => `$${i + 1}`).join(", ")})`,
    Object.values(columns),
  );
  return id;
}

const DATABASE_STORE: ScheduledEmailStore = {
  scheduleEmail: (row) => insertScheduled(row, { signature_id: row.signatureId, attachment_paths: row.attachmentPaths }),
  recordRemoteScheduledEmail: (row) => insertScheduled(row, { status: "queued_remote", graph_message_id: row.graphMessageId }),
};

let store: ScheduledEmailStore = DATABASE_STORE;

export const scheduleEmail = (row: NewScheduledEmail): Promise<string> => store.scheduleEmail(row);
export const recordRemoteScheduledEmail = (row: NewRemoteScheduledEmail): Promise<string> =>
  store.recordRemoteScheduledEmail(row);

/** Replaces the store for a test; null puts the database store back. */
export function setScheduledEmailStoreForTests(replacement: ScheduledEmailStore | null): void {
  store = replacement ?? DATABASE_STORE;
}

/** The 'pending' rows whose time has come, the earliest first. */
export async function getDueScheduledEmails(): Promise<DbScheduledEmail[]> {
  const db = await getDb();
  return db.select<DbScheduledEmail>(
    "SELECT * FROM scheduled_emails WHERE status = 'pending' AND scheduled_at <= $1 ORDER BY scheduled_at ASC",
    [unixSeconds(scheduledEmailClock.now())],
  );
}

export async function setScheduledEmailStatus(id: string, status: ScheduledEmailStatus): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE scheduled_emails SET status = $1 WHERE id = $2", [status, id]);
}

/**
 * Takes a due row up for sending: true only for the one caller that moved it from 'pending' to
 * 'sending'. Anyone else (a second window, a run that overlapped) must leave it alone, or the
 * message would go out twice.
 */
export async function claimScheduledEmail(id: string): Promise<boolean> {
  const db = await getDb();
  const result = await db.execute("UPDATE scheduled_emails SET status = 'sending' WHERE id = $1 AND status = 'pending'", [id]);
  return result.rowsAffected === 1;
}

/**
 * Rows still in 'sending' when a window's send job first runs were being sent by a process that
 * ended mid-send. Whether the server took the message is unknown, so they are never retried on
 * their own: they become 'failed', and the ids of those that did are answered.
 */
export async function failInterruptedScheduledEmails(): Promise<string[]> {
  const db = await getDb();
  const rows = await db.select<{ id: string }>("SELECT id FROM scheduled_emails WHERE status = 'sending'");
  const failed: string[] = [];
  for (const { id } of rows) {
    const result = await db.execute("UPDATE scheduled_emails SET status = 'failed' WHERE id = $1 AND status = 'sending'", [id]);
    if (result.rowsAffected === 1) failed.push(id);
  }
  return failed;
}
