/**
 * Fills the full-text index again when a migration left it empty. The rebuild reads every message
 * and takes minutes on a large mailbox, so it runs after start-up, never inside the migration.
 */
import { getDb } from "../db/database";

/**
 * Rebuilds the index when the flag asks for it, then clears the flag. A failed write rejects and
 * leaves the flag set, so the next start tries again.
 */
export async function rebuildSearchIndexIfStale(): Promise<void> {
  const db = await getDb();
  let flag: Array<{ pending: unknown }>;
  try {
    flag = await db.select<{ pending: unknown }>("SELECT pending FROM fts_rebuild_flag WHERE id = 1");
  } catch {
    // A database from before the flag existed has nothing to rebuild.
    return;
  }
  if (flag[0]?.pending !== 1) return;
  console.log("[search] rebuilding FTS index in background...");
  const started = performance.now();
  // Holds the write queue until it ends; searches meanwhile read the index as it was.
  await db.execute("INSERT INTO messages_fts(messages_fts) VALUES('rebuild')");
  await db.execute("UPDATE fts_rebuild_flag SET pending = 0 WHERE id = 1");
  console.log(`[search] FTS rebuild complete in ${Math.round((performance.now() - started) / 1000)}s`);
}
