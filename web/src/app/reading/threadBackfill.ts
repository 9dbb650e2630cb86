/**
 * The repair of an opened thread that the sync left incomplete: bodies it stored headers of, the
 * members of a Microsoft 365 conversation kept in folders not yet synchronised, and the attachment
 * metadata its inline images need. Each repair is tried once per thread for the life of the
 * window, successful or not: a thread that fails keeps what phase 1 showed rather than hammering
 * the server on every refresh.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getAttachmentsForMessages, upsertAttachment, type AttachmentUpsert, type DbAttachment } from "../../core/data/attachments";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { buildThreadMessages, computeFirstContactFlags, messageOf, type ThreadMessage } from "./threadMessages";

/** Parallel requests per thread, for bodies and for attachment listings alike. */
export const BACKFILL_WORKERS = 4;

/** What the window has tried already, keyed by account and thread. */
interface BackfillState {
  conversationFilled: Set<string>;
  bodiesFetched: Set<string>;
  attachmentsExamined: Set<string>;
  /** The first-contact set phase 1 last found for a thread. */
  firstContact: Map<string, ReadonlySet<string>>;
}

export const backfillState: BackfillState = {
  conversationFilled: new Set(),
  bodiesFetched: new Set(),
  attachmentsExamined: new Set(),
  firstContact: new Map(),
};

/** Test seam: a window that has tried nothing yet. */
export function resetThreadBackfillForTests(): void {
  backfillState.conversationFilled.clear();
  backfillState.bodiesFetched.clear();
  backfillState.attachmentsExamined.clear();
  backfillState.firstContact.clear();
}

// NUL cannot occur in an account id, so two pairs never share a key.
export const threadKey = (accountId: string, threadId: string): string => `${accountId}\u0000${threadId}`;

export interface LoadRun {
  cancelled: boolean;
}

const hasNoBody = (row: DbMessage) => !row.body_html && !row.body_text;

/** A conversation fill answers how many messages it added or moved; anything else counts as none. */
export const countOf = (answer: unknown): number => (typeof answer === "number" && answer > 0 ? answer : 0);

/**
 * Runs `each` over the items with at most `workers` at a time, taking the next item from one
 * queue; stops taking items once the run is cancelled. Answers how many items reported success.
 */
async function drain<T>(items: readonly T[], workers: number, run: LoadRun | null, each: (item: T) => Promise<boolean>): Promise<number> {
  const queue = [...items];
  let succeeded = 0;
  const worker = async () => {
    for (let item = queue.shift(); item !== undefined; item = queue.shift()) {
      if (run?.cancelled) return;
      if (await each(item)) succeeded += 1;
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, queue.length) }, worker));
  return succeeded;
}

const RECOUNT_THREAD = `UPDATE threads SET message_count = (
    SELECT COUNT(DISTINCT COALESCE(message_id_header, id)) FROM messages WHERE account_id = $1 AND thread_id = $2
  ) WHERE account_id = $1 AND id = $2`;

export interface Phase2 {
  accountId: string;
  threadId: string;
  run: LoadRun;
  /** Phase 1's rows, oldest first. */
  rows: readonly DbMessage[];
  publish(messages: ThreadMessage[]): void;
}

/** Fetches what the opened thread lacks and publishes it again when anything changed. */
export async function runThreadBackfill(phase: Phase2): Promise<void> {
  const { accountId, rows, run } = phase;
  if (rows.length === 0) return;
  let provider: string | null;
  try {
    const account = await getAccount(accountId);
    if (!account) return;
    provider = account.provider;
  } catch {
    return;
  }
  if (run.cancelled) return;
  if (provider === "imap") await backfillImapBodies(phase);
  else if (provider === "office365_api") await backfillGraphThread(phase);
}

async function backfillImapBodies({ accountId, threadId, run, rows, publish }: Phase2): Promise<void> {
  const key = threadKey(accountId, threadId);
  const missing = rows.filter(hasNoBody);
  if (missing.length === 0 || backfillState.bodiesFetched.has(key)) return;
  backfillState.bodiesFetched.add(key);

  let fetchBody: (accountId: string, messageId: string) => Promise<unknown>;
  try {
    ({ imapFetchAndStoreMessageBody: fetchBody } = await import("../../sync/imap/imapMessages"));
  } catch (error) {
    debugLog.push("error", "IMAP body backfill import failed", messageOf(error));
    return;
  }
  if (run.cancelled) return;
  const fetched = await drain(missing, BACKFILL_WORKERS, run, async (row) => {
    try {
      await fetchBody(accountId, row.id);
      return true;
    } catch (error) {
      debugLog.push("error", "IMAP body fetch failed", { msgId: row.id.slice(-24), err: messageOf(error) });
      return false;
    }
  });
  if (fetched === 0 || run.cancelled) return;
  debugLog.push("action", "IMAP body backfill complete", { threadId, fetched });

  const fresh = await getMessagesForThread(accountId, threadId);
  if (run.cancelled) return;
  const built = await buildThreadMessages(accountId, fresh, backfillState.firstContact.get(key));
  if (!run.cancelled) publish(built.messages);
}

async function backfillGraphThread({ accountId, threadId, run, rows, publish }: Phase2): Promise<void> {
  const key = threadKey(accountId, threadId);
  let changed = false;

  if (!backfillState.conversationFilled.has(key)) {
    backfillState.conversationFilled.add(key);
    try {
      const { graphBackfillConversation } = await import("../../sync/graph/graphMessageFetch");
      const inserted = countOf(await graphBackfillConversation(accountId, threadId));
      if (inserted > 0) {
        changed = true;
        debugLog.push("action", "Conversation backfilled", { threadId, inserted });
      }
    } catch (error) {
      debugLog.push("error", "Conversation backfill failed", messageOf(error));
      // The stored count may promise members that never arrived; count what is there.
      try {
        await (await getDb()).execute(RECOUNT_THREAD, [accountId, threadId]);
      } catch {
        // The count stays as it was; the list itself is right.
      }
    }
    if (run.cancelled) return;
  }

  if (!backfillState.bodiesFetched.has(key)) {
    const current = changed ? await getMessagesForThread(accountId, threadId) : rows;
    if (run.cancelled) return;
    backfillState.bodiesFetched.add(key);
    const missing = current.filter(hasNoBody);
    if (missing.length > 0) {
      let fetchBody: ((accountId: string, messageId: string) => Promise<unknown>) | null = null;
      try {
        ({ graphFetchMessageBody: fetchBody } = await import("../../sync/graph/graphMessageFetch"));
      } catch (error) {
        debugLog.push("error", "Body backfill import failed", messageOf(error));
      }
      if (fetchBody) {
        const fetch = fetchBody;
        const fetched = await drain(missing, BACKFILL_WORKERS, run, async (row) => {
          try {
            await fetch(accountId, row.id);
            return true;
          } catch (error) {
            debugLog.push("error", "Body backfill failed for message", { msgId: row.id.slice(-20), err: messageOf(error) });
            return false;
          }
        });
        if (fetched > 0) {
          changed = true;
          debugLog.push("action", "Body backfill completed", { threadId, fetched, total: missing.length });
        }
      }
    }
    if (run.cancelled) return;
  }

  if (!backfillState.attachmentsExamined.has(key)) {
    const byMessage = await getAttachmentsForMessages(
      accountId,
      rows.map((row) => row.id),
    );
    if (run.cancelled) return;
    backfillState.attachmentsExamined.add(key);
    if (needsAttachmentBackfill(rows, byMessage)) {
      try {
        await backfillGraphAttachments(accountId, rows, byMessage);
      } catch (error) {
        debugLog.push("error", "Attachment backfill failed", messageOf(error));
      }
      changed = true;
    }
    if (run.cancelled) return;
  }

  if (!changed) return;
  const fresh = await getMessagesForThread(accountId, threadId);
  if (run.cancelled) return;
  const flags = await computeFirstContactFlags(accountId, fresh);
  if (run.cancelled) return;
  const built = await buildThreadMessages(accountId, fresh, flags);
  if (run.cancelled) return;
  publish(built.messages);
  debugLog.push("action", "Thread refreshed (phase2)", { threadId, messageCount: fresh.length });
}

const CID_REFERENCE = /\bcid:/i;
const isCompleteInline = (row: DbAttachment) => row.is_inline === 1 && !!row.content_id;

/**
 * Whether the stored attachment rows may be missing what the bodies need: none at all, an inline
 * part without its content id, or a body that refers to "cid:" images of which no row knows.
 */
function needsAttachmentBackfill(rows: readonly DbMessage[], byMessage: ReadonlyMap<string, DbAttachment[]>): boolean {
  let any = false;
  for (const list of byMessage.values()) {
    if (list.length > 0) any = true;
    if (list.some((row) => row.is_inline === 1 && !row.content_id)) return true;
  }
  if (!any) return true;
  return rows.some((row) => refersToMissingInline(row, byMessage.get(row.id) ?? []));
}

function refersToMissingInline(row: DbMessage, attachments: readonly DbAttachment[]): boolean {
  return !!row.body_html && CID_REFERENCE.test(row.body_html) && !attachments.some(isCompleteInline);
}

function attachmentRowId(messageId: string, providerId: string | null | undefined, name: string | null | undefined): string {
  if (providerId) return `${messageId}:${providerId}`;
  if (name) return `${messageId}:${name}`;
  return `${messageId}:att`;
}

function asStoredRow(a: AttachmentUpsert): DbAttachment {
  return {
    id: a.id,
    message_id: a.messageId,
    account_id: a.accountId,
    filename: a.filename,
    mime_type: a.mimeType,
    size: a.size,
    gmail_attachment_id: a.gmailAttachmentId,
    content_id: a.contentId,
    is_inline: a.isInline ? 1 : 0,
    local_path: null,
    cached_at: null,
    cache_size: null,
    imap_part_id: null,
  };
}

/**
 * Asks Graph for the attachments of the messages whose stored rows are missing or incomplete,
 * stores them, and adds what it stored to `attachmentsByMessage`. One message's failure does not
 * stop the others.
 */
export async function backfillGraphAttachments(
  accountId: string,
  rows: readonly DbMessage[],
  attachmentsByMessage: Map<string, DbAttachment[]>,
): Promise<void> {
  debugLog.push("attachment", "Backfill starting — iterating messages", {
    count: rows.length,
    sampleIds: rows.slice(0, 3).map((row) => row.id.slice(0, 30)),
  });
  const { GraphClient } = await import("../../services/graph/graphClient");
  const client = new GraphClient(accountId);
  const stored = new Map<string, DbAttachment[]>();
  const errors: Array<{ msgId: string; err: string }> = [];

  await drain(rows, BACKFILL_WORKERS, null, async (row) => {
    const known = attachmentsByMessage.get(row.id) ?? [];
    // Rows that are complete in themselves still miss the inline parts a "cid:" body refers to.
    const complete =
      known.length > 0 && known.every((a) => a.is_inline !== 1 || !!a.content_id) && !refersToMissingInline(row, known);
    if (complete) return false;
    try {
      const listed = await client.listMessageAttachmentsMeta(row.id);
      debugLog.push("attachment", "Backfill fetched for message", {
        msgId: row.id.slice(0, 40),
        attachmentCount: listed.length,
        names: listed.map((a) => a.name ?? null),
      });
      if (listed.length === 0) return false;
      const written: DbAttachment[] = [];
      // One message's rows one after another: the write path is serialised anyway.
      for (const meta of listed) {
        const upsert: AttachmentUpsert = {
          id: attachmentRowId(row.id, meta.id, meta.name),
          messageId: row.id,
          accountId,
          filename: meta.name ?? null,
          mimeType: meta.contentType ?? null,
          size: meta.size ?? null,
          gmailAttachmentId: meta.id ?? null,
          contentId: meta.contentId ?? null,
          isInline: meta.isInline ?? false,
        };
        await upsertAttachment(upsert);
        written.push(asStoredRow(upsert));
      }
      stored.set(row.id, written);
      return true;
    } catch (error) {
      errors.push({ msgId: row.id.slice(0, 40), err: messageOf(error) });
      return false;
    }
  });

  let total = 0;
  for (const [messageId, written] of stored) {
    const ids = new Set(written.map((a) => a.id));
    const kept = (attachmentsByMessage.get(messageId) ?? []).filter((a) => !ids.has(a.id));
    attachmentsByMessage.set(messageId, [...kept, ...written]);
    total += written.length;
  }
  if (stored.size > 0) debugLog.push("attachment", "Backfilled Graph attachments", { messageCount: stored.size, totalAttachments: total });
  if (errors.length > 0) debugLog.push("error", "Backfill errors", { errors });
}
