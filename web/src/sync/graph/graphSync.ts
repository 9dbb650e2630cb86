/**
 * The Microsoft 365 mail engine's first full synchronisation and the pieces its other passes
 * share: folders as labels, the chunk store that turns Graph messages into threads, and the paging
 * of one folder that also plants the folder's delta cursor.
 *
 * A thread is a Graph conversation, and carries the labels of every folder its messages were seen
 * in. The Inbox comes first, with bodies, so the user has mail to read while the rest (without
 * bodies, filled in later) pages on.
 */
import { getAccount, updateAccountSyncState, type SyncScope } from "../../core/accounts/accounts";
import { replaceableClock, type PausingClock } from "../../core/clock";
import { upsertAttachment } from "../../core/data/attachments";
import { upsertLabel } from "../../core/data/labels";
import { getRecentlyArchivedThreadIds } from "../../core/data/recentArchives";
import { getDb, withTransaction, type SqlHandle } from "../../core/db/database";
import { numberedPlaceholders } from "../../core/data/statements";
import { getGraphClient, type GraphClient, type GraphMailFolder, type GraphMessage } from "../../services/graph/graphClient";
import { parsedMessageColumns, type ParsedMessage } from "../parsedMessage";
import { graphMessageToParsedMessage, graphMetadataToParsedMessage } from "./graphMessageParser";
import { recordFolderSyncFailure, setFolderSyncState } from "./graphFolderSyncState";

const FIRST_PAGE_WITH_BODIES = 25;
const FIRST_PAGE_WITHOUT_BODIES = 50;
const PAGE_PAUSE_MS = 50;
const INBOX_SCOPE_LABELS = new Set(["INBOX", "SENT", "DRAFT"]);
const RETRY_WAITS_MS = [0, 30_000, 120_000];

export interface GraphSyncProgress {
  phase: "labels" | "inbox_ready" | "messages" | "done";
  current: number;
  total: number;
}

export interface GraphFolderMapping {
  graphFolder: GraphMailFolder;
  labelId: string;
  labelName: string;
  specialUse: string | null;
}

export type FolderLabelMap = Map<string, string>;

export interface SyncFolderOptions {
  withBodyOnFirstPage?: boolean;
  onProgress?: (progress: GraphSyncProgress) => void;
  progressTotal?: number;
  maxMessages?: number;
  filter?: string;
}

export interface SyncFolderResult {
  stored: number;
  deltaLink: string | null;
}

// ---- the clock of the waits, replaceable by tests ----

const clock = replaceableClock();

/** Test seam: the date, page pauses and retry waits; without arguments the system's clock returns. */
export function setGraphSyncClockForTests(next?: Partial<PausingClock>): void {
  clock.replace(next ?? null);
}

// ---- folders as labels ----

const WELL_KNOWN_LABELS: Record<string, string> = {
  inbox: "INBOX",
  sentitems: "SENT",
  drafts: "DRAFT",
  deleteditems: "TRASH",
  junkemail: "SPAM",
  archive: "ARCHIVE",
  outbox: "OUTBOX",
};

// Mailboxes set up in Swedish answer their folders under Swedish names, and a folder read without
// its well-known name is only recognisable by that name.
const DISPLAY_NAME_LABELS: Record<string, string> = {
  Inbox: "INBOX",
  Inkorgen: "INBOX",
  "Sent Items": "SENT",
  "Skickade objekt": "SENT",
  Drafts: "DRAFT",
  Utkast: "DRAFT",
  "Deleted Items": "TRASH",
  "Borttagna objekt": "TRASH",
  "Junk Email": "SPAM",
  Skräppost: "SPAM",
  Archive: "ARCHIVE",
  Arkiv: "ARCHIVE",
  Outbox: "OUTBOX",
  Utkorgen: "OUTBOX",
};

const SPECIAL_USE: Record<string, string> = {
  SENT: "\\Sent",
  TRASH: "\\Trash",
  DRAFT: "\\Drafts",
  SPAM: "\\Junk",
  ARCHIVE: "\\Archive",
};

export function specialUseForLabel(labelId: string): string | null {
  return Object.prototype.hasOwnProperty.call(SPECIAL_USE, labelId) ? (SPECIAL_USE[labelId] as string) : null;
}

const own = (table: Record<string, string>, key: string | undefined): string | undefined =>
  key !== undefined && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function mapGraphFolder(folder: GraphMailFolder): GraphFolderMapping {
  const labelId = own(WELL_KNOWN_LABELS, folder.wellKnownName) ?? own(DISPLAY_NAME_LABELS, folder.displayName) ?? `graph-${folder.id}`;
  return { graphFolder: folder, labelId, labelName: folder.displayName, specialUse: specialUseForLabel(labelId) };
}

export function buildFolderLabelMap(mappings: readonly GraphFolderMapping[]): FolderLabelMap {
  return new Map(mappings.map((m) => [m.graphFolder.id, m.labelId]));
}

/** The mailbox's folders that the user sees, mapped to labels, in the order Graph lists them. */
export async function listVisibleFolders(client: GraphClient): Promise<GraphFolderMapping[]> {
  return (await client.listMailFolders()).filter((f) => !f.isHidden).map(mapGraphFolder);
}

export async function upsertFolderLabel(accountId: string, m: GraphFolderMapping): Promise<void> {
  await upsertLabel({
    id: m.labelId,
    accountId,
    name: m.labelName,
    type: m.specialUse ? "system" : "user",
    imapFolderPath: m.graphFolder.id,
    imapSpecialUse: m.specialUse,
    parentRemoteId: m.graphFolder.parentFolderId ?? null,
  });
}

/** Folders an "inbox" scope takes; every folder under the others. */
export const inScope = (scope: SyncScope, labelId: string): boolean => scope !== "inbox" || INBOX_SCOPE_LABELS.has(labelId);

/** "receivedDateTime ge " and the instant one local calendar year back. */
export function buildYearFilter(): string {
  const since = new Date(clock.now());
  since.setFullYear(since.getFullYear() - 1);
  return `receivedDateTime ge ${since.toISOString()}`;
}

// ---- storing a chunk ----

const CID_REFERENCE = /\bcid:/i;
const timeOf = (text: string | null | undefined): number => {
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : 0;
};

const UPSERT_THREAD = `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_important, has_attachments)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 0, $9)
ON CONFLICT(account_id, id) DO UPDATE SET
  snippet = $4,
  last_message_at = MAX(COALESCE(last_message_at, 0), $5),
  message_count = (SELECT COUNT(DISTINCT COALESCE(message_id_header, id)) FROM messages WHERE account_id = $2 AND thread_id = $1),
  is_read = $7,
  is_starred = $8,
  has_attachments = MAX(COALESCE(has_attachments, 0), $9)`;

const UPSERT_GRAPH_MESSAGE = `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, cc_addresses, bcc_addresses, reply_to, subject, snippet, date, is_read, is_starred, body_html, body_text, body_cached, raw_size, internal_date, list_unsubscribe, list_unsubscribe_post, auth_results, message_id_header, references_header, in_reply_to_header, last_modified_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26)
ON CONFLICT(account_id, id) DO UPDATE SET
  is_read = $13,
  is_starred = $14,
  body_html = COALESCE($15, body_html),
  body_text = COALESCE($16, body_text),
  body_cached = CASE WHEN $17 = 1 THEN 1 ELSE body_cached END,
  message_id_header = COALESCE($23, message_id_header),
  references_header = COALESCE($24, references_header),
  in_reply_to_header = COALESCE($25, in_reply_to_header),
  last_modified_at = MAX(COALESCE(last_modified_at, 0), $26)`;

const RECOUNT_THREAD = `UPDATE threads SET
  message_count = (SELECT COUNT(DISTINCT COALESCE(message_id_header, id)) FROM messages WHERE account_id = $1 AND thread_id = $2),
  is_read = CASE WHEN EXISTS (SELECT 1 FROM messages WHERE account_id = $1 AND thread_id = $2 AND is_read = 0) THEN 0 ELSE 1 END
WHERE account_id = $1 AND id = $2`;

interface Group {
  key: string;
  messages: GraphMessage[];
  labels: Set<string>;
}

async function fillAttachmentMeta(accountId: string, messages: readonly GraphMessage[]): Promise<void> {
  const wanting = messages.filter(
    (m) => (m.attachments ?? []).length === 0 && (m.hasAttachments === true || CID_REFERENCE.test(m.body?.content ?? "")),
  );
  if (wanting.length === 0) return;
  const client = await getGraphClient(accountId);
  // One at a time: these share the two read slots with the paging itself.
  for (const m of wanting) {
    try {
      m.attachments = await client.listMessageAttachmentsMeta(m.id);
    } catch (e) {
      console.warn(`[graphSync] Failed to fetch attachments for ${m.id.slice(0, 30)}:`, e);
    }
  }
}

function groupByConversation(messages: readonly GraphMessage[], folderLabels: FolderLabelMap, ownAddress: string): Group[] {
  const groups = new Map<string, Group>();
  for (const m of messages) {
    const key = m.conversationId || m.id;
    if (!key) continue;
    const sender = (m.from?.emailAddress?.address ?? "").toLowerCase();
    // Teams chat traffic and the account's own meeting responses are not mail to show.
    if (key.includes("@thread.v2") || sender.includes("@thread.v2")) continue;
    if ((m["@odata.type"] ?? "").includes("eventMessage") && sender !== "" && sender === ownAddress) continue;
    let group = groups.get(key);
    if (!group) {
      group = { key, messages: [], labels: new Set() };
      groups.set(key, group);
    }
    group.messages.push(m);
    const label = m.parentFolderId ? folderLabels.get(m.parentFolderId) : undefined;
    if (label) group.labels.add(label);
  }
  return [...groups.values()];
}

/**
 * The attachment rows of one stored message, each keyed by the message and the Graph attachment
 * id (or its file name) so a later read of the same message rewrites them instead of adding.
 */
export async function storeGraphAttachments(db: SqlHandle | undefined, accountId: string, m: GraphMessage, parsed: ParsedMessage): Promise<void> {
  for (const [i, a] of parsed.attachments.entries()) {
    const raw = m.attachments?.[i];
    await upsertAttachment(
      {
        id: `${parsed.id}:${raw?.id || raw?.name || "att"}`,
        messageId: parsed.id,
        accountId,
        filename: a.filename,
        mimeType: a.mimeType,
        size: a.size,
        gmailAttachmentId: a.gmailAttachmentId || null,
        contentId: a.contentId,
        isInline: a.isInline,
      },
      db,
    );
  }
}

/** Message count (distinct Message-IDs) and read state of a thread, from its stored messages. */
export async function recountThread(db: SqlHandle, accountId: string, threadId: string): Promise<void> {
  await db.execute(RECOUNT_THREAD, [accountId, threadId]);
}

export async function insertThreadLabels(
  db: SqlHandle,
  accountId: string,
  threadId: string,
  labels: Iterable<string>,
  archived: ReadonlySet<string>,
): Promise<void> {
  for (const label of labels) {
    // A thread the user just archived must not come back to the Inbox from a listing taken before.
    if (label === "INBOX" && archived.has(threadId)) continue;
    await db.execute("INSERT OR IGNORE INTO thread_labels (thread_id, account_id, label_id) VALUES ($1, $2, $3)", [threadId, accountId, label]);
  }
}

async function writeGroup(db: SqlHandle, accountId: string, group: Group, archived: ReadonlySet<string>): Promise<void> {
  const sorted = [...group.messages].sort((a, b) => timeOf(a.receivedDateTime) - timeOf(b.receivedDateTime));
  const latest = sorted[sorted.length - 1] as GraphMessage;
  const labels = [...group.labels];
  await db.execute(UPSERT_THREAD, [
    group.key,
    accountId,
    latest.subject || "(no subject)",
    latest.bodyPreview ?? "",
    timeOf(latest.receivedDateTime),
    sorted.length,
    sorted.every((m) => m.isRead === true) ? 1 : 0,
    sorted.some((m) => m.flag?.flagStatus === "flagged") ? 1 : 0,
    sorted.some((m) => m.hasAttachments === true || (m.attachments ?? []).length > 0) ? 1 : 0,
  ]);
  for (const m of sorted) {
    const parsed = m.body ? graphMessageToParsedMessage(m, labels, group.key) : graphMetadataToParsedMessage(m, labels);
    const hasBody = parsed.bodyHtml !== null || parsed.bodyText !== null;
    await db.execute(UPSERT_GRAPH_MESSAGE, [
      ...parsedMessageColumns(parsed, accountId, group.key, hasBody),
      parsed._messageIdHeader ?? m.internetMessageId ?? null,
      parsed._referencesHeader ?? null,
      parsed._inReplyToHeader ?? null,
      m.lastModifiedDateTime ? timeOf(m.lastModifiedDateTime) : parsed.date,
    ]);
    await storeGraphAttachments(db, accountId, m, parsed);
  }
  await insertThreadLabels(db, accountId, group.key, labels, archived);
  await recountThread(db, accountId, group.key);
}

const FLAG_LABELS = new Set(["UNREAD", "STARRED"]);

/**
 * The thread row and folder labels of one message stored on its own (a pushed change, a body
 * fetch), by the same rules a chunk follows. Answers whether the thread is new and its labels.
 */
export async function storeThreadOfMessage(accountId: string, parsed: ParsedMessage): Promise<{ isNew: boolean; labels: string[] }> {
  const threadId = parsed.threadId || parsed.id;
  const db = await getDb();
  const isNew = (await db.select("SELECT 1 FROM threads WHERE account_id = $1 AND id = $2", [accountId, threadId])).length === 0;
  const labels = parsed.labelIds.filter((l) => !FLAG_LABELS.has(l));
  const archived = getRecentlyArchivedThreadIds(accountId);
  await withTransaction(async (tx) => {
    await tx.execute(UPSERT_THREAD, [
      threadId,
      accountId,
      parsed.subject || "(no subject)",
      parsed.snippet,
      parsed.date,
      1,
      parsed.isRead ? 1 : 0,
      parsed.isStarred ? 1 : 0,
      parsed.hasAttachments ? 1 : 0,
    ]);
    await insertThreadLabels(tx, accountId, threadId, labels, new Set(archived));
    await recountThread(tx, accountId, threadId);
  });
  await reconcileSnoozed(accountId);
  return { isNew, labels };
}

async function reconcileSnoozed(accountId: string): Promise<void> {
  const db = await getDb();
  const snoozed = "SELECT id FROM threads WHERE account_id = $1 AND is_snoozed = 1";
  await db.execute(`DELETE FROM thread_labels WHERE account_id = $1 AND label_id = 'INBOX' AND thread_id IN (${snoozed})`, [accountId]);
  await db.execute(
    `INSERT OR IGNORE INTO thread_labels (thread_id, account_id, label_id) SELECT id, account_id, 'SNOOZED' FROM threads WHERE account_id = $1 AND is_snoozed = 1`,
    [accountId],
  );
}

/** Takes INBOX off threads the user archived moments ago, which a listing from before still showed there. */
export async function reconcileArchived(accountId: string, archived: readonly string[], line = "Archive reconciliation"): Promise<void> {
  if (archived.length === 0) return;
  await (await getDb()).execute(
    `DELETE FROM thread_labels WHERE account_id = $1 AND label_id = 'INBOX' AND thread_id IN (${numberedPlaceholders(2, archived.length)})`,
    [accountId, ...archived],
  );
  console.log(`[graphSync] ${line}: removed INBOX from ${archived.length} recently-archived thread(s)`);
}

async function categorise(accountId: string, groups: readonly Group[], ownAddress: string | null): Promise<void> {
  const { categorizeThread, getThreadCategoryWithManual, setThreadCategory, refineCandidatesWithLlm } = await import(
    "../../services/ai/categorization"
  );
  const candidates: Array<{ threadId: string; subject: string; snippet: string; fromAddress: string; source: string }> = [];
  for (const group of groups) {
    try {
      if ((await getThreadCategoryWithManual(accountId, group.key))?.isManual) continue;
      const latest = [...group.messages].sort((a, b) => timeOf(a.receivedDateTime) - timeOf(b.receivedDateTime)).at(-1) as GraphMessage;
      const fromAddress = latest.from?.emailAddress?.address ?? "";
      const verdict = await categorizeThread({
        accountId,
        messageId: latest.id,
        labelIds: [...group.labels],
        fromAddress,
        listUnsubscribe: null,
        subject: latest.subject ?? "",
        userEmail: ownAddress,
      });
      if (!verdict) continue;
      await setThreadCategory(accountId, group.key, verdict.category, false);
      if (verdict.source !== "sender-override" && verdict.source !== "correspondence-history") {
        candidates.push({ threadId: group.key, subject: latest.subject ?? "", snippet: latest.bodyPreview ?? "", fromAddress, source: verdict.source });
      }
    } catch (e) {
      console.warn(`[graphSync] categorization failed for thread ${group.key.slice(0, 12)}:`, e);
    }
  }
  if (candidates.length > 0) {
    const result = await refineCandidatesWithLlm(accountId, candidates);
    if (result.refined > 0 || result.status === "error") {
      console.log(`[graphSync] LLM-refinement: ${result.refined}/${result.total} omklassade (status=${result.status})`);
    }
  }
  if (typeof window !== "undefined") window.dispatchEvent(new Event("dariv-categories-changed"));
}

/**
 * Stores one chunk of Graph messages as one transaction: threads, messages, attachments and
 * thread labels, then the thread's counters recomputed from what is stored. `initial` leaves the
 * categorisation to the delta passes, which see the mail as new.
 */
export async function storeMessageChunk(
  accountId: string,
  messages: readonly GraphMessage[],
  folderLabels: FolderLabelMap,
  initial = false,
): Promise<void> {
  if (messages.length === 0) return;
  const account = await getAccount(accountId);
  const ownAddress = (account?.email ?? "").toLowerCase();
  await fillAttachmentMeta(accountId, messages);

  const withBody = messages.filter((m) => !!m.body?.content).length;
  console.log(`[storeMessageChunk] ${messages.length} messages — ${withBody} with body, ${messages.length - withBody} without`);
  if (messages.length <= 5) {
    // Shape only: subjects and bodies are mail content and stay out of the log.
    for (const m of messages) console.debug(`[storeMessageChunk] ${m.id.slice(0, 30)} body=${m.body?.content ? `${m.body.contentType ?? "?"}/${m.body.content.length}` : "NULL"}`);
  }

  const groups = groupByConversation(messages, folderLabels, ownAddress);
  const archivedSet = new Set(getRecentlyArchivedThreadIds(accountId));
  await withTransaction(async (db) => {
    for (const group of groups) await writeGroup(db, accountId, group, archivedSet);
  });

  await reconcileSnoozed(accountId);
  // Read again: a thread the user put back while the chunk was written must keep its INBOX row.
  await reconcileArchived(accountId, getRecentlyArchivedThreadIds(accountId));

  const inboxGroups = groups.filter((g) => g.labels.has("INBOX"));
  if (inboxGroups.length === 0) return;
  if (initial) {
    console.log(`[graphSync] Initial sync: skipping inline categorisation of ${inboxGroups.length} thread(s) — will categorise via delta/push`);
    return;
  }
  try {
    await categorise(accountId, inboxGroups, account?.email ?? null);
  } catch (e) {
    console.warn("[graphSync] sync-time categorization failed:", e);
  }
}

// ---- paging a folder ----

/**
 * Pages one folder into the store and plants its delta cursor. The cursor is asked for before the
 * listing: mail that arrives while the folder is paged is then behind it and comes with the next
 * delta pass, where a cursor taken afterwards would have skipped it. It is stored only after the
 * pages are, so a failed listing never leaves a cursor over mail that was not stored.
 */
export async function syncFolder(
  client: GraphClient,
  accountId: string,
  folder: GraphMailFolder,
  labelId: string,
  folderLabels: FolderLabelMap,
  options: SyncFolderOptions = {},
): Promise<SyncFolderResult> {
  const name = JSON.stringify(folder.displayName);
  const seedFailed = (e: unknown) => {
    console.warn(`[graphSync] Failed to seed delta cursor for folder ${name} — non-fatal, will retry on next delta tick:`, e);
    return null;
  };
  const seeded = await client.deltaMessages(folder.id).then((r) => r["@odata.deltaLink"] ?? null, seedFailed);

  let stored = 0;
  const report = (phase: "inbox_ready" | "messages") => {
    if (labelId === "INBOX" && options.onProgress) {
      options.onProgress({ phase, current: stored, total: options.progressTotal ?? stored });
    }
  };
  const storePage = async (items: GraphMessage[], phase: "inbox_ready" | "messages") => {
    if (items.length === 0) return;
    await storeMessageChunk(accountId, items, folderLabels, true);
    stored += items.length;
    report(phase);
  };

  const withBodies = options.withBodyOnFirstPage === true;
  let page = await client.listMessages(folder.id, {
    top: withBodies ? FIRST_PAGE_WITH_BODIES : FIRST_PAGE_WITHOUT_BODIES,
    includeBody: withBodies,
    ...(options.filter ? { filter: options.filter } : {}),
  });
  await storePage(page.value ?? [], "inbox_ready");
  const cap = options.maxMessages ?? 0;
  while (page["@odata.nextLink"]) {
    if (cap > 0 && stored >= cap) {
      console.log(`[graphSync] Cap reached (${stored}/${cap}) for ${name} — stopping pagination.`);
      break;
    }
    page = await client.get(page["@odata.nextLink"]);
    await storePage(page.value ?? [], "messages");
    if (page["@odata.nextLink"]) await clock.sleep(PAGE_PAUSE_MS);
  }

  let deltaLink: string | null = null;
  if (seeded) {
    try {
      await setFolderSyncState(accountId, folder.id, labelId, seeded);
      deltaLink = seeded;
    } catch (e) {
      seedFailed(e);
    }
  }
  return { stored, deltaLink };
}

export const syncFolderWithRetry: typeof syncFolder = async (client, accountId, folder, labelId, folderLabels, options = {}) => {
  const name = JSON.stringify(folder.displayName);
  let last: unknown = null;
  for (let attempt = 1; attempt <= RETRY_WAITS_MS.length; attempt++) {
    const wait = RETRY_WAITS_MS[attempt - 1] as number;
    if (wait > 0) {
      console.warn(`[graphSync] Retrying ${name} in ${wait}ms (attempt ${attempt}/${RETRY_WAITS_MS.length})`);
      await clock.sleep(wait);
    }
    try {
      return await syncFolder(client, accountId, folder, labelId, folderLabels, options);
    } catch (e) {
      last = e;
      console.warn(`[graphSync] ${name} attempt ${attempt} failed:`, e instanceof Error ? e.message : String(e));
    }
  }
  throw last ?? new Error("syncFolderWithRetry: unknown failure");
};

// ---- the initial synchronisation ----

/**
 * The account's first full synchronisation: labels, the Inbox with bodies, then every other
 * folder the scope takes. A folder that fails three times is recorded for the healer and the run
 * goes on; the Inbox, the folder list and the labels are what a run cannot do without.
 */
export async function graphInitialSync(
  accountId: string,
  _syncPeriodDays: number,
  onProgress?: (progress: GraphSyncProgress) => void,
  scope: SyncScope = "inbox",
): Promise<{ deltaLink: string | null }> {
  const client = await getGraphClient(accountId);
  const filter = scope === "year" ? buildYearFilter() : undefined;
  const withFilter = filter ? { filter } : {};
  console.log(`[graphSync] Initial sync for ${accountId} (scope=${scope})`);
  onProgress?.({ phase: "labels", current: 0, total: 0 });

  const mappings = await listVisibleFolders(client);
  const folderLabels = buildFolderLabelMap(mappings);
  for (const m of mappings) await upsertFolderLabel(accountId, m);
  onProgress?.({ phase: "labels", current: mappings.length, total: mappings.length });
  console.log(
    `[graphSync] ${mappings.length} folders mapped:`,
    mappings.map((m) => `${m.labelName} → ${m.labelId} (${m.graphFolder.wellKnownName ?? "none"})`),
  );

  let total = 0;
  let inboxLink: string | null = null;
  const inbox = mappings.find((m) => m.labelId === "INBOX");
  if (inbox) {
    console.log("[graphSync] Syncing INBOX (full pagination, body on first page)");
    const result = await syncFolder(client, accountId, inbox.graphFolder, "INBOX", folderLabels, {
      withBodyOnFirstPage: true,
      ...(onProgress ? { onProgress } : {}),
      progressTotal: inbox.graphFolder.totalItemCount ?? 0,
      ...withFilter,
    });
    total += result.stored;
    inboxLink = result.deltaLink;
  } else {
    console.warn("[graphSync] No INBOX folder found — proceeding with other folders only");
  }

  const others = mappings.filter(
    (m) => m.labelId !== "INBOX" && (m.graphFolder.totalItemCount ?? 0) > 0 && inScope(scope, m.labelId),
  );
  const failed: string[] = [];
  for (const m of others) {
    const name = m.labelName;
    console.log(`[graphSync] Syncing ${name} (${m.graphFolder.totalItemCount ?? 0} items, scope=${scope})`);
    try {
      const result = await syncFolderWithRetry(client, accountId, m.graphFolder, m.labelId, folderLabels, withFilter);
      total += result.stored;
      console.log(`[graphSync] ${name} done: ${result.stored} messages, deltaLink ${result.deltaLink ? "captured" : "MISSING"}`);
    } catch (e) {
      console.error(`[graphSync] All retries exhausted for folder ${JSON.stringify(name)} — persisting failure for later heal:`, e);
      failed.push(name);
      try {
        await recordFolderSyncFailure(accountId, m.graphFolder.id, m.labelId, e);
      } catch (recordError) {
        console.warn(`[graphSync] Could not persist failure for ${JSON.stringify(name)}:`, recordError);
      }
    }
  }
  if (failed.length > 0) {
    console.warn(`[graphSync] Initial sync completed with ${failed.length} failed folder(s) — startup healer will retry: ${failed.join(", ")}`);
  }
  if (inboxLink) await updateAccountSyncState(accountId, inboxLink);
  onProgress?.({ phase: "done", current: total, total });
  console.log(`[graphSync] Initial sync complete: ${total} messages across ${mappings.length} folders`);
  return { deltaLink: inboxLink };
}
