/**
 * The bytes of a listed file, from wherever they are (the task service, a cached copy, the
 * account's server), kept for a while so that a preview, a thumbnail and an open share one
 * download; and the two things the user does with them: open with the system's program, save.
 */
import { debugLog } from "../../core/debugLog";
import { readFile } from "../../host/fs";
import { TASK_DOWNLOAD_FAILED } from "../compose/attachmentFiles";
import { downloadAttachmentBytes, isRunnableAttachment, openAttachmentCopy, saveAttachmentAs } from "../reading/attachmentOpen";
import { downloadTaskAttachment } from "../tasks/taskAttachments";
import type { FileRecord } from "./fileRecords";

/** The failure of a mail file with neither a cached copy nor the provider's handle. */
export const NO_SERVER_ID = "Bilagan saknar server-id";

/** Files whose bytes stay in memory, and how many bytes they may hold together. */
export const BYTE_CACHE_FILES = 40;
export const BYTE_CACHE_BUDGET = 200 * 1024 * 1024;

interface CacheEntry {
  read: Promise<Uint8Array>;
  /** Known once the read finished. */
  size: number;
}

// Insertion order is eviction order.
const byteCache = new Map<string, CacheEntry>();
let cachedBytes = 0;
let byteBudget = BYTE_CACHE_BUDGET;

function forget(id: string, entry: CacheEntry): void {
  if (byteCache.get(id) !== entry) return;
  byteCache.delete(id);
  cachedBytes -= entry.size;
}

/** Drops the oldest entries beyond the count and the byte budget, never `keep`. */
function evict(keep: string): void {
  for (const [id, entry] of byteCache) {
    if (byteCache.size <= BYTE_CACHE_FILES && cachedBytes <= byteBudget) return;
    if (id !== keep) forget(id, entry);
  }
}

const isAbsolutePath = (path: string) => path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path);

async function readLocalCopy(localPath: string): Promise<Uint8Array | null> {
  try {
    return isAbsolutePath(localPath) ? await readFile(localPath) : await readFile(localPath, { baseDir: "appData" });
  } catch (error) {
    // A copy the cache lost is only a missed shortcut: the server still has the file.
    debugLog.push("attachment", "Cached copy unreadable — fetching instead", { localPath, error: String(error) });
    return null;
  }
}

async function readBytes(record: FileRecord): Promise<Uint8Array> {
  if (record.source === "task") {
    const bytes = await downloadTaskAttachment(record.attachmentId);
    if (!bytes) throw new Error(TASK_DOWNLOAD_FAILED);
    return bytes;
  }
  if (record.localPath) {
    const bytes = await readLocalCopy(record.localPath);
    if (bytes) return bytes;
  }
  if (!record.providerAttachmentId) throw new Error(NO_SERVER_ID);
  return downloadAttachmentBytes(record.accountId, record.messageId, record);
}

/**
 * The file's bytes. Callers share a read in progress and its result; never hand the answer to
 * something that may keep or detach it (copy it first).
 */
export function fetchFileBytes(record: FileRecord): Promise<Uint8Array> {
  const id = record.attachmentId;
  const cached = byteCache.get(id);
  if (cached) return cached.read;
  const entry: CacheEntry = { read: readBytes(record), size: 0 };
  byteCache.set(id, entry);
  evict(id);
  entry.read.then(
    (bytes) => {
      if (byteCache.get(id) !== entry) return;
      entry.size = bytes.length;
      cachedBytes += bytes.length;
      evict(id);
    },
    // A failed read is not remembered: the next attempt starts afresh.
    () => forget(id, entry),
  );
  return entry.read;
}

const UNSAFE_NAME_CHARS = /[/\\:*?"<>|]/g;

/** The name with path and shell-hostile characters replaced; "fil" when nothing is left. */
export function safeFileName(name: string): string {
  return name.replace(UNSAFE_NAME_CHARS, "_") || "fil";
}

/** Whether opening the file needs the user's second word: it may run code. */
export function needsOpenConfirmation(record: FileRecord): boolean {
  return isRunnableAttachment(record.mimeType, record.filename);
}

/**
 * Opens the file with the system's default program, through a private copy of its own (one
 * folder per account, message and attachment, rewritten only when its content differs). A file
 * that may run code opens only with `confirmed`; the caller asks first.
 */
export async function openFileExternally(record: FileRecord, options: { confirmed?: boolean } = {}): Promise<string> {
  if (needsOpenConfirmation(record) && !options.confirmed) throw new Error("Opening this file needs confirmation");
  const bytes = await fetchFileBytes(record);
  return openAttachmentCopy({
    accountId: record.accountId,
    messageId: record.source === "task" ? `task:${record.taskId ?? ""}` : record.messageId,
    attachmentId: record.attachmentId,
    name: safeFileName(record.filename),
    bytes,
  });
}

/** Asks where to save the file and writes it there: true when saved, false when cancelled. */
export async function saveFileAs(record: FileRecord, allFilesLabel = "All files"): Promise<boolean> {
  const saved = await saveAttachmentAs(safeFileName(record.filename), allFilesLabel, () => fetchFileBytes(record));
  return saved !== null;
}

export function resetFileBytesForTests(budget = BYTE_CACHE_BUDGET): void {
  byteCache.clear();
  cachedBytes = 0;
  byteBudget = budget;
}

export function byteCacheForTests(): { ids: string[]; bytes: number } {
  return { ids: [...byteCache.keys()], bytes: cachedBytes };
}
