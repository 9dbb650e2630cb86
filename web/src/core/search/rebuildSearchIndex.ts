/**
 * Fills the full-text index again when a migration left it empty. The rebuild reads every message
 * and takes minutes on a large mailbox, so it runs after start-up, never inside the migration.
 */
import { getDb, withTransaction } from "../db/database";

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
  // Holds the write queue until it ends; searches meanwhile read the index as it was. The rebuild
  // and the flag go in one batch, which the host finishes even when the page that sent it has been
  // reloaded meanwhile: otherwise every reload would start the whole rebuild again. A rebuild queued
  // behind one still running finds the flag cleared and does nothing.
  await withTransaction(async (tx) => {
    await tx.execute(
      "INSERT INTO messages_fts(messages_fts) SELECT 'rebuild' WHERE (SELECT pending FROM fts_rebuild_flag WHERE id = 1) = 1",
    );
    await tx.execute("UPDATE fts_rebuild_flag SET pending = 0 WHERE id = 1");
  });
  console.log(`[search] FTS rebuild complete in ${Math.round((performance.now() - started) / 1000)}s`);
}
