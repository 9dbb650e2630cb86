/**
 * Copies of recent attachments kept under "attachment_cache" in the application data folder, so
 * they open without a trip to the server. Each `attachments` row records where its copy lies, when
 * it was made and how large it is; the sums read only the partial index of cached rows.
 */
import { base64ToBytes } from "../../host/bytes";
import { mkdir, readFile, remove, writeFile } from "../../host/fs";
import { join } from "../../host/path";
import { getDb } from "../db/database";
import { getSetting } from "../settings/settings";

export const CACHE_FOLDER = "attachment_cache";
export const CACHE_LIMIT_SETTING = "attachment_cache_max_mb";
export const DEFAULT_CACHE_LIMIT_MB = 500;
export const MAX_EVICTIONS_PER_CALL = 100;
export const PRECACHE_MAX_BYTES = 5 * 1024 * 1024;
export const PRECACHE_MAX_PER_RUN = 20;
export const PRECACHE_WINDOW_MS = 7 * 24 * 60 * 60 * 1000;
export const PRECACHE_INTERVAL_MS = 15 * 60 * 1000;

const APP_DATA = { baseDir: "appData" } as const;

/**
 * The copy's file name: two djb2-style accumulators over the id's UTF-16 code units, in base 36.
 * Names carry nothing of the id itself, so no id can reach outside the folder.
 */
export function cacheFileName(attachmentId: string): string {
  let a = 5381;
  let b = 52711;
  for (let i = 0; i < attachmentId.length; i++) {
    const c = attachmentId.charCodeAt(i);
    a = (Math.imul(a, 33) ^ c) >>> 0;
    b = (Math.imul(b, 33) ^ c) >>> 0;
  }
  return `${a.toString(36)}_${b.toString(36)}`;
}

/** Provider attachment data as bytes: Gmail writes the URL-safe alphabet, often without padding. */
export function decodeAttachmentData(data: string): Uint8Array {
  const standard = data.replace(/\s+/g, "").replace(/-/g, "+").replace(/_/g, "/");
  return base64ToBytes(standard.padEnd(Math.ceil(standard.length / 4) * 4, "="));
}

export async function cacheAttachment(attachmentId: string, bytes: Uint8Array): Promise<string> {
  await mkdir(CACHE_FOLDER, { ...APP_DATA, recursive: true }).catch(() => undefined);
  const path = join(CACHE_FOLDER, cacheFileName(attachmentId));
  try {
    await writeFile(path, bytes, APP_DATA);
    const db = await getDb();
    await db.execute("UPDATE attachments SET local_path = $1, cached_at = unixepoch(), cache_size = $2 WHERE id = $3", [
      path,
      bytes.length,
      attachmentId,
    ]);
    return path;
  } catch (e) {
    console.error("Failed to cache attachment:", e);
    throw e;
  }
}

/** The copy's bytes, or null when it is gone (the caller then asks the server). */
export async function loadCachedAttachment(localPath: string): Promise<Uint8Array | null> {
  try {
    return await readFile(localPath, APP_DATA);
  } catch {
    return null;
  }
}

let indexBuild: Promise<void> | null = null;

export function ensureAttachmentCacheIndex(): Promise<void> {
  indexBuild ??= (async () => {
    const db = await getDb();
    await db.execute(
      "CREATE INDEX IF NOT EXISTS idx_attachments_cache ON attachments(cached_at, cache_size) WHERE cached_at IS NOT NULL",
    );
  })().catch((e: unknown) => {
    console.error("[attachments] failed to build idx_attachments_cache:", e);
    // Forgotten, so the next caller tries again.
    indexBuild = null;
    throw e;
  });
  return indexBuild;
}

async function cachedTotal(): Promise<number> {
  await ensureAttachmentCacheIndex().catch(() => undefined);
  const db = await getDb();
  const rows = await db.select<{ total: number | null }>(
    "SELECT COALESCE(SUM(cache_size), 0) AS total FROM attachments WHERE cached_at IS NOT NULL",
  );
  return Number(rows[0]?.total ?? 0);
}

export const getCacheSize = cachedTotal;

async function cacheLimitBytes(): Promise<number> {
  const stored = Number.parseInt((await getSetting(CACHE_LIMIT_SETTING)) ?? "", 10);
  return (Number.isFinite(stored) ? stored : DEFAULT_CACHE_LIMIT_MB) * 1_048_576;
}

const UNCACHE = "UPDATE attachments SET local_path = NULL, cached_at = NULL, cache_size = NULL";

export async function evictOldestCached(): Promise<void> {
  const limit = await cacheLimitBytes();
  const total = await cachedTotal();
  if (total <= limit) return;
  const excess = total - limit;
  let freed = 0;
  const db = await getDb();
  const oldest = await db.select<{ id: string; local_path: string | null; cache_size: number | null }>(
    "SELECT id, local_path, cache_size FROM attachments WHERE cached_at IS NOT NULL ORDER BY cached_at ASC LIMIT $1",
    [MAX_EVICTIONS_PER_CALL],
  );
  for (const row of oldest) {
    if (freed >= excess) break;
    if (row.local_path) await remove(row.local_path, APP_DATA).catch(() => undefined);
    await db.execute(`${UNCACHE} WHERE id = $1`, [row.id]);
    freed += Number(row.cache_size ?? 0);
  }
}

export async function clearAllCache(): Promise<void> {
  await remove(CACHE_FOLDER, { ...APP_DATA, recursive: true }).catch(() => undefined);
  const db = await getDb();
  await db.execute(`${UNCACHE} WHERE cached_at IS NOT NULL`);
}

/** What one pre-cache run needs from the layers above: the online state and the account's provider. */
export interface PreCacheSources {
  isOnline(): boolean;
  fetchAttachment(accountId: string, messageId: string, providerAttachmentId: string): Promise<{ data: string }>;
}

interface Candidate {
  id: string;
  message_id: string;
  account_id: string;
  size: number;
  gmail_attachment_id: string | null;
  imap_part_id: string | null;
}

/** One run: copies the newest week's attachments while the cache stays under its limit. */
export async function preCacheRecentAttachments(sources: PreCacheSources, now: number = Date.now()): Promise<void> {
  if (!sources.isOnline()) return;
  const total = await cachedTotal();
  const limit = await cacheLimitBytes();
  if (total >= limit) return;
  const db = await getDb();
  // The join order is fixed: newest messages by the global date index, then their attachments, so
  // a run costs the newest candidates and not a scan of every attachment.
  const candidates = await db.select<Candidate>(
    `SELECT a.id, a.message_id, a.account_id, a.size, a.gmail_attachment_id, a.imap_part_id
       FROM messages m INDEXED BY idx_messages_date_global
       CROSS JOIN attachments a INDEXED BY idx_attachments_message
         ON a.account_id = m.account_id AND a.message_id = m.id
      WHERE m.date >= $1 AND a.cached_at IS NULL AND a.is_inline = 0
        AND a.size IS NOT NULL AND a.size <= $2
      ORDER BY m.date DESC LIMIT $3`,
    [now - PRECACHE_WINDOW_MS, PRECACHE_MAX_BYTES, PRECACHE_MAX_PER_RUN],
  );
  for (const candidate of candidates) {
    // Against the total measured at the start: the run never grows it.
    if (total + Number(candidate.size) > limit) return;
    const providerId = candidate.gmail_attachment_id || candidate.imap_part_id;
    if (!providerId) continue;
    try {
      const { data } = await sources.fetchAttachment(candidate.account_id, candidate.message_id, providerId);
      await cacheAttachment(candidate.id, decodeAttachmentData(data));
    } catch {
      // The next run tries it again; an attachment that cannot be fetched opens from the server.
    }
  }
}

/** Test seam: a new window, which has not built the index yet. */
export function resetAttachmentCacheForTests(): void {
  indexBuild = null;
}
