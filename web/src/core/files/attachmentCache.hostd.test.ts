/**
 * The attachment cache on a migrated database and a temporary data folder, through the in-process
 * stand-in and the real host's file and database services.
 */
import fs from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { bytesToBase64 } from "../../host/bytes";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import {
  cacheAttachment,
  cacheFileName,
  clearAllCache,
  ensureAttachmentCacheIndex,
  evictOldestCached,
  getCacheSize,
  loadCachedAttachment,
  preCacheRecentAttachments,
  resetAttachmentCacheForTests,
  type PreCacheSources,
} from "./attachmentCache";

const MIB = 1_048_576;
const NOW = 1_800_000_000_000;
const DAY = 86_400_000;

describe("cacheFileName", () => {
  it.each([
    ["abc", "375fut_vbs1yf"],
    ["", "45h_14o7"],
    // Both UTF-16 code units of a character outside the BMP enter the accumulators.
    ["😀", "35rq0_xvube"],
    ["a😀b", "yuo3q3_12ccgvt"],
  ])("%j → %s", (id, name) => {
    expect(cacheFileName(id)).toBe(name);
  });
});

// The host's own file service writes the copies: the stand-in has no binary file writes.
describe("the attachment cache through dariv-hostd", () => {
  const peer = useDbPeer(hostdPath() ? migratedHostd : null);
  beforeEach(() => resetAttachmentCacheForTests());

  interface Seed {
    id: string;
    size?: number | null;
    inline?: boolean;
    daysAgo?: number;
    gmailId?: string | null;
    partId?: string | null;
    cachedAt?: number;
    cacheSize?: number;
  }

  async function seed(rows: Seed[]): Promise<void> {
    const statements = rows.flatMap((r, i) => [
      {
        sql: "INSERT OR IGNORE INTO messages (id, account_id, thread_id, date) VALUES ($1, 'acc', 't', $2)",
        params: [`m-${r.id}`, NOW - (r.daysAgo ?? 0) * DAY - i],
      },
      {
        sql: `INSERT INTO attachments (id, message_id, account_id, size, is_inline, gmail_attachment_id, imap_part_id, cached_at, cache_size, local_path)
              VALUES ($1, $2, 'acc', $3, $4, $5, $6, $7, $8, $9)`,
        params: [
          r.id,
          `m-${r.id}`,
          r.size === undefined ? 1000 : r.size,
          r.inline ? 1 : 0,
          r.gmailId === undefined ? `g-${r.id}` : r.gmailId,
          r.partId ?? null,
          r.cachedAt ?? null,
          r.cacheSize ?? null,
          r.cachedAt === undefined ? null : `attachment_cache/${cacheFileName(r.id)}`,
        ],
      },
    ]);
    for (let i = 0; i < statements.length; i += 400) await batchExecute(statements.slice(i, i + 400));
  }

  const cachedIds = async () =>
    (await (await getDb()).select<{ id: string }>("SELECT id FROM attachments WHERE cached_at IS NOT NULL ORDER BY id")).map((r) => r.id);

  function scripted(data: (attachmentId: string) => string = () => "eHl6", online = true) {
    const fetched: string[] = [];
    const sources: PreCacheSources = {
      isOnline: () => online,
      fetchAttachment: async (accountId, messageId, attachmentId) => {
        fetched.push(`${accountId}/${messageId}/${attachmentId}`);
        return { data: data(attachmentId) };
      },
    };
    return { sources, fetched };
  }

  it("writes a copy under attachment_cache, records it, reads it back, and answers null once the file is gone", async () => {
    await seed([{ id: "a1" }]);
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    const local = await cacheAttachment("a1", bytes);
    expect(local).toBe(`attachment_cache/${cacheFileName("a1")}`);
    const file = path.join(peer().dataDir, local);
    expect([...fs.readFileSync(file)]).toEqual([...bytes]);
    const row = (await (await getDb()).select<Record<string, unknown>>("SELECT local_path, cache_size, cached_at FROM attachments WHERE id = 'a1'"))[0]!;
    expect(row.local_path).toBe(local);
    expect(row.cache_size).toBe(5);
    expect(row.cached_at).toBeGreaterThan(1_700_000_000);
    expect([...((await loadCachedAttachment(local)) ?? [])]).toEqual([...bytes]);
    fs.rmSync(file);
    expect(await loadCachedAttachment(local)).toBeNull();
  });

  it("clears every copy and record, after which the size is 0", async () => {
    await seed([{ id: "a1" }, { id: "a2" }]);
    await cacheAttachment("a1", new Uint8Array(10));
    await cacheAttachment("a2", new Uint8Array(20));
    expect(await getCacheSize()).toBe(30);
    await clearAllCache();
    expect(await getCacheSize()).toBe(0);
    expect(await cachedIds()).toEqual([]);
    expect(fs.existsSync(path.join(peer().dataDir, "attachment_cache"))).toBe(false);
  });

  it.each([
    ["5 MiB copies", 120, 5 * MIB, 20],
    ["copies too small to free 100 MB within 100", 667, Math.round(0.9 * MIB), 100],
  ])("evicts the oldest of 600 MB against 500 MB until 100 MB are freed, at most 100 a call: %s", async (_case, count, size, evicted) => {
    await seed(Array.from({ length: count }, (_, i) => ({ id: `c${String(i).padStart(4, "0")}`, cachedAt: 1_000 + i, cacheSize: size })));
    // One real file among them: eviction removes it.
    const oldest = path.join(peer().dataDir, "attachment_cache", cacheFileName("c0000"));
    fs.mkdirSync(path.dirname(oldest), { recursive: true });
    fs.writeFileSync(oldest, "x");
    const before = await getCacheSize();
    await evictOldestCached();
    const left = await cachedIds();
    expect(left).toHaveLength(count - evicted);
    expect(left[0]).toBe(`c${String(evicted).padStart(4, "0")}`);
    expect(fs.existsSync(oldest)).toBe(false);
    const freed = before - (await getCacheSize());
    if (evicted < 100) expect(freed).toBeGreaterThanOrEqual(before - 500 * MIB);
    expect(freed).toBe(evicted * size);
  });

  it("evicts nothing under the limit", async () => {
    await seed([{ id: "c1", cachedAt: 1, cacheSize: 10 * MIB }]);
    await batchExecute([{ sql: "INSERT OR REPLACE INTO settings (key, value) VALUES ('attachment_cache_max_mb', '10')", params: [] }]);
    await evictOldestCached();
    expect(await cachedIds()).toEqual(["c1"]);
  });

  it.each([
    ["offline: nothing", false, [{ id: "a" }], [], []],
    ["5 242 880 bytes taken, one more not", true, [{ id: "exact", size: 5_242_880 }, { id: "over", size: 5_242_881 }], ["exact"], ["exact"]],
    ["inline or without a size never", true, [{ id: "inline", inline: true }, { id: "sizeless", size: null }], [], []],
    ["older than seven days never", true, [{ id: "old", daysAgo: 8 }, { id: "new", daysAgo: 6 }], ["new"], ["new"]],
    ["neither provider id: skipped", true, [{ id: "none", gmailId: null }, { id: "imap", gmailId: null, partId: "1.2" }], ["imap"], ["imap"]],
  ])("pre-cache, %s", async (_case, online, rows, fetched, cached) => {
    await seed(rows);
    const { sources, fetched: seen } = scripted(undefined, online);
    await preCacheRecentAttachments(sources, NOW);
    expect(seen.map((s) => s.split("/")[1]!.slice(2))).toEqual(fetched);
    expect(await cachedIds()).toEqual(cached);
  });

  it("pre-caches at most 20 a run, newest message first", async () => {
    await seed(Array.from({ length: 25 }, (_, i) => ({ id: `n${String(i).padStart(2, "0")}` })));
    const { sources, fetched } = scripted();
    await preCacheRecentAttachments(sources, NOW);
    expect(fetched).toHaveLength(20);
    expect(fetched[0]).toBe("acc/m-n00/g-n00");
    expect(await cachedIds()).toHaveLength(20);
  });

  it.each([
    ["499.9 MB cached: several 5 MiB copies", 499_900_000, 3, 3],
    ["6 MiB under the limit: each compared with the total at the start", 500 * MIB - 6 * MIB, 2, 2],
    ["at the limit: none", 500 * MIB, 2, 0],
  ])("pre-cache near the limit, %s", async (_case, alreadyCached, candidates, copied) => {
    await seed([
      { id: "full", cachedAt: 1, cacheSize: alreadyCached, daysAgo: 30 },
      ...Array.from({ length: candidates }, (_, i) => ({ id: `big${i}`, size: 5 * MIB })),
    ]);
    const { sources, fetched } = scripted();
    await preCacheRecentAttachments(sources, NOW);
    expect(fetched).toHaveLength(copied);
    expect(await cachedIds()).toHaveLength(1 + copied);
  });

  it("stores a provider's URL-safe, unpadded data as the right bytes, and skips a failing fetch", async () => {
    await seed([{ id: "urlsafe" }, { id: "broken", daysAgo: 1 }]);
    const bytes = new Uint8Array([0xfb, 0xff, 0xbf, 0x00, 0x3e]);
    const urlSafe = bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    expect(urlSafe).toMatch(/[-_]/);
    const { sources } = scripted((id) => {
      if (id === "g-broken") throw new Error("Gmail API error: 404 gone");
      return urlSafe;
    });
    await preCacheRecentAttachments(sources, NOW);
    expect(await cachedIds()).toEqual(["urlsafe"]);
    expect([...fs.readFileSync(path.join(peer().dataDir, "attachment_cache", cacheFileName("urlsafe")))]).toEqual([...bytes]);
  });

  it("builds the index once, and again after a failure", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const creates = () => peer().bridge.calls.filter((c) => JSON.stringify(c.args).includes("idx_attachments_cache")).length;
    // A real failure: the table the index is on is away for the first attempt.
    await batchExecute([{ sql: "ALTER TABLE attachments RENAME TO attachments_away", params: [] }]);
    await expect(ensureAttachmentCacheIndex()).rejects.toMatch(/no such table/);
    expect(error.mock.calls[0]?.[0]).toBe("[attachments] failed to build idx_attachments_cache:");
    await batchExecute([{ sql: "ALTER TABLE attachments_away RENAME TO attachments", params: [] }]);
    const failed = creates();
    await Promise.all([ensureAttachmentCacheIndex(), ensureAttachmentCacheIndex(), getCacheSize()]);
    await ensureAttachmentCacheIndex();
    expect(creates()).toBe(failed + 1);
    const index = await (await getDb()).select<{ name: string }>("SELECT name FROM sqlite_master WHERE name = 'idx_attachments_cache'");
    expect(index).toHaveLength(1);
  });
});
