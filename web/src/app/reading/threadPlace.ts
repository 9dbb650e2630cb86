/**
 * Where a thread lives, taken before an archive, delete or move, so that undo can put it back
 * there rather than always into the inbox: undoing a delete in a user folder must not drop the
 * mail into the inbox.
 *
 * The place is the thread's labels, plus for folder-based accounts (IMAP, Microsoft 365) the
 * folder its mail sits in. A thread that was in the inbox goes back to the inbox exactly as a
 * plain "move to inbox" would.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { executeTogether, type BatchStatement } from "../../core/data/statements";
import { unmarkRecentlyArchived } from "../../core/data/recentArchives";
import { resolveSpecialFolder } from "../../core/data/specialFolders";
import { getThreadLabelIds } from "../../core/data/threads";
import { addThreadLabel, MOVE_TYPES, moveThread, removeThreadLabel, type EmailActionResult } from "../../actions/emailActions";
import { deleteOperation, getPendingOpsForResource } from "../../core/queue/pendingOperations";
import { ImapProvider } from "../../services/imap/imapProvider";
import { fetchImapMessages, searchImapFolder } from "../../sync/imap/imapCommands";

export interface ThreadPlace {
  threadId: string;
  /** The thread's labels before the action. */
  labelIds: string[];
  /**
   * IMAP and Microsoft 365: the label id of the folder the thread was in when it was not in the
   * inbox; null otherwise.
   */
  folder: string | null;
  /** The thread's queue rows that existed before the action; any newer one is the action's own. */
  queuedBefore: string[];
  /**
   * IMAP: the folder path each message was in, by its Message-ID (without angle brackets), so
   * that a reply kept in Sent goes back to Sent rather than along with the rest.
   */
  messageFolders: Record<string, string>;
}

const SYNC_DONE = "dariv-sync-done";
const INBOX = "INBOX";
// Labels that say something about the mail, not where it is.
const NOT_A_FOLDER: ReadonlySet<string> = new Set(["INBOX", "SENT", "DRAFT", "STARRED", "UNREAD", "IMPORTANT"]);
// A message moved on the server gets a UID above everything already in the folder; looking at
// the newest few is enough to find it again.
const NEWEST_UIDS_LOOKED_AT = 200;
const FETCH_SLICE = 25;

const fireSyncDone = () => window.dispatchEvent(new Event(SYNC_DONE));

async function providerOf(accountId: string): Promise<string | null> {
  const account = await getAccount(accountId);
  return account?.provider ?? null;
}

interface MessageRow {
  id: string;
  imap_folder: string | null;
  message_id_header: string | null;
  date: number;
}

async function messageRows(accountId: string, threadId: string): Promise<MessageRow[]> {
  const db = await getDb();
  return db.select<MessageRow>(
    "SELECT id, imap_folder, message_id_header, date FROM messages WHERE account_id = $1 AND thread_id = $2 ORDER BY date DESC",
    [accountId, threadId],
  );
}

async function labelOfImapFolder(accountId: string, path: string): Promise<string> {
  const db = await getDb();
  const rows = await db.select<{ id: string }>("SELECT id FROM labels WHERE account_id = $1 AND imap_folder_path = $2 LIMIT 1", [
    accountId,
    path,
  ]);
  return rows[0]?.id ?? (path.toUpperCase() === INBOX ? INBOX : `folder-${path}`);
}

/** The folder of the thread's newest message that the thread is labelled with (Sent copies aside). */
async function imapFolderOf(accountId: string, threadId: string, labelIds: readonly string[]): Promise<string | null> {
  const seen = new Set<string>();
  let fallback: string | null = null;
  for (const row of await messageRows(accountId, threadId)) {
    if (!row.imap_folder || seen.has(row.imap_folder)) continue;
    seen.add(row.imap_folder);
    const label = await labelOfImapFolder(accountId, row.imap_folder);
    if (NOT_A_FOLDER.has(label)) continue;
    if (labelIds.includes(label)) return label;
    fallback ??= label;
  }
  return fallback;
}

/**
 * Takes the thread's place before an action moves it. Call it before the action starts (the
 * action changes the labels at once) and hand the result to `restoreThreadPlace` for undo.
 */
export async function snapshotThreadPlace(accountId: string, threadId: string): Promise<ThreadPlace> {
  const [labelIds, provider, queued] = await Promise.all([
    getThreadLabelIds(accountId, threadId),
    providerOf(accountId),
    getPendingOpsForResource(accountId, threadId),
  ]);
  let folder: string | null = null;
  if (!labelIds.includes(INBOX)) {
    if (provider === "imap") folder = await imapFolderOf(accountId, threadId, labelIds);
    else if (provider === "office365_api") folder = labelIds.find((l) => l.startsWith("graph-")) ?? null;
  }
  const messageFolders: Record<string, string> = {};
  if (provider === "imap") {
    for (const row of await messageRows(accountId, threadId)) {
      if (row.message_id_header && row.imap_folder) messageFolders[bareMessageId(row.message_id_header)] = row.imap_folder;
    }
  }
  return { threadId, labelIds: [...labelIds].sort(), folder, queuedBefore: queued.map((op) => op.id), messageFolders };
}

async function setLocalLabels(accountId: string, place: ThreadPlace): Promise<void> {
  const statements: BatchStatement[] = [
    { sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2", params: [accountId, place.threadId] },
    ...place.labelIds.map((labelId) => ({
      sql: "INSERT OR IGNORE INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, $3)",
      params: [accountId, place.threadId, labelId],
    })),
  ];
  await executeTogether(statements);
  unmarkRecentlyArchived(accountId, place.threadId);
}

/**
 * Queue rows the action left behind (it was offline, or the server failed in a way that may
 * pass). The server has not seen the move yet, so undo withdraws them instead of moving back.
 */
async function withdrawQueuedMove(accountId: string, place: ThreadPlace): Promise<boolean> {
  const before = new Set(place.queuedBefore);
  const own = (await getPendingOpsForResource(accountId, place.threadId)).filter(
    (op) => !before.has(op.id) && op.status === "pending" && MOVE_TYPES.has(op.operation_type),
  );
  for (const op of own) await deleteOperation(op.id);
  return own.length > 0;
}

const bareMessageId = (header: string) => header.trim().replace(/^</, "").replace(/>$/, "");

/**
 * The server ids of the thread's messages as they are now. The stored ids name the folder and
 * UID a message had at the last sync; after a move that sync has not seen yet they still point
 * where the message was, and a move back from there would do nothing. Such messages are looked
 * up by Message-ID in the folders the action may have put them in.
 */
async function currentImapIds(accountId: string, threadId: string, place: ThreadPlace, provider: ImapProvider): Promise<LocatedMessage[]> {
  const rows = await messageRows(accountId, threadId);
  const config = await provider.getImapConfig();
  const candidates = new Set<string>();
  for (const [use, name] of [["\\Archive", "Archive"], ["\\Trash", "Trash"], ["\\Junk", "Junk"]] as const) {
    candidates.add(await resolveSpecialFolder(accountId, use, name));
  }
  for (const label of await getThreadLabelIds(accountId, threadId)) {
    if (!place.labelIds.includes(label) && !NOT_A_FOLDER.has(label)) candidates.add(await provider.resolveFolderPath(label));
  }

  const wanted = new Map<string, MessageRow>();
  for (const row of rows) {
    if (row.message_id_header && row.imap_folder && !candidates.has(row.imap_folder)) wanted.set(bareMessageId(row.message_id_header), row);
  }
  const found = new Map<string, string>();
  for (const folder of candidates) {
    if (wanted.size === found.size) break;
    let uids: number[];
    try {
      // Not by date: a move keeps the message's internal date, and SINCE searches by that.
      uids = (await searchImapFolder(config, folder)).uids;
    } catch {
      continue; // a special folder the server does not have
    }
    const newest = [...uids].sort((a, b) => b - a).slice(0, NEWEST_UIDS_LOOKED_AT);
    // Newest first, a slice at a time: the messages just moved are normally in the first one.
    for (let at = 0; at < newest.length && wanted.size > found.size; at += FETCH_SLICE) {
      for (const message of (await fetchImapMessages(config, folder, newest.slice(at, at + FETCH_SLICE))).messages) {
        const key = message.message_id ? bareMessageId(message.message_id) : null;
        const row = key === null ? undefined : wanted.get(key);
        if (row && !found.has(row.id)) found.set(row.id, `imap-${accountId}-${folder}-${message.uid}`);
      }
    }
  }
  return rows
    .slice()
    .sort((a, b) => a.date - b.date)
    .map((row) => ({
      id: found.get(row.id) ?? row.id,
      home: row.message_id_header ? (place.messageFolders[bareMessageId(row.message_id_header)] ?? null) : null,
    }));
}

interface LocatedMessage {
  /** The server id as the message is now. */
  id: string;
  /** The folder it was in before the action, when known. */
  home: string | null;
}

/**
 * Moves the IMAP thread's messages back, each to the folder it came from, the bulk of them with
 * the thread's own move last. Answers whether the thread was spread over several folders.
 */
async function restoreImap(accountId: string, place: ThreadPlace, target: string): Promise<boolean> {
  const provider = new ImapProvider(accountId);
  const located = await currentImapIds(accountId, place.threadId, place, provider);
  const targetPath = target === INBOX ? INBOX : await provider.resolveFolderPath(target);
  const byHome = new Map<string, string[]>();
  for (const m of located) {
    const home = m.home ?? targetPath;
    byHome.set(home, [...(byHome.get(home) ?? []), m.id]);
  }
  for (const [home, ids] of byHome) {
    if (home !== targetPath) check(await moveThread(accountId, place.threadId, ids, await labelOfImapFolder(accountId, home)));
  }
  check(await moveThread(accountId, place.threadId, byHome.get(targetPath) ?? [], target));
  return [...byHome.keys()].some((home) => home !== targetPath);
}

function check(result: EmailActionResult): void {
  if (!result.success) throw new Error(result.error ?? "moveToFolder failed");
}

/**
 * Puts the thread back where `snapshotThreadPlace` found it, on the server and locally; rejects
 * with the reason when the server refused. Call it only after the action itself has ended.
 */
export async function restoreThreadPlace(accountId: string, place: ThreadPlace): Promise<void> {
  const { threadId } = place;
  if (await withdrawQueuedMove(accountId, place)) {
    await setLocalLabels(accountId, place);
    fireSyncDone();
    return;
  }

  const provider = await providerOf(accountId);
  const target = place.labelIds.includes(INBOX) ? INBOX : place.folder;
  if (target !== null) {
    let spread = false;
    if (provider === "imap") spread = await restoreImap(accountId, place, target);
    else {
      const rows = await messageRows(accountId, threadId);
      check(await moveThread(accountId, threadId, rows.sort((a, b) => a.date - b.date).map((r) => r.id), target));
    }
    // Back in the inbox the thread is as a plain move there leaves it, unless parts of it went
    // elsewhere and took labels with them.
    if (target === INBOX && !spread) return;
  } else {
    const now = await getThreadLabelIds(accountId, threadId);
    for (const label of now) {
      if (!place.labelIds.includes(label) && (label === "TRASH" || label === "SPAM")) check(await removeThreadLabel(accountId, threadId, label));
    }
    for (const label of place.labelIds) {
      if (!now.includes(label)) check(await addThreadLabel(accountId, threadId, label));
    }
  }
  await setLocalLabels(accountId, place);
  fireSyncDone();
}
