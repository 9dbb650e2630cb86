/**
 * Small pieces shared by the mail data modules: the handle a write goes through, multi-statement
 * writes, and numbered placeholder lists.
 *
 * Every write function of the data modules takes an optional handle. The sync engines pass the
 * handle of `withTransaction`, so each statement joins that transaction's one batch; without one,
 * the shared handle of `getDb` sends each statement as a batch of its own.
 */
import type { BatchStatement } from "../db/batchExecute";
import { createBatch, getDb, type SqlHandle } from "../db/database";

export type { BatchStatement } from "../db/batchExecute";
export type { SqlHandle } from "../db/database";

/** The handle a write goes through: the caller's (a transaction's) or the shared one. */
export function writeHandle(db?: SqlHandle): Promise<SqlHandle> {
  return db ? Promise.resolve(db) : getDb();
}

/**
 * Runs statements that belong together. On a caller's handle each one goes through it, so inside
 * `withTransaction` they join its batch; without one they go to the host as one batch, so a failure
 * or a crash half-way leaves nothing half-done.
 */
export async function executeTogether(statements: readonly BatchStatement[], db?: SqlHandle): Promise<void> {
  if (statements.length === 0) return;
  if (db) {
    for (const s of statements) await db.execute(s.sql, s.params);
    return;
  }
  const batch = createBatch();
  for (const s of statements) batch.add(s.sql, s.params);
  await batch.flush();
}

/** "$first, $first+1, …" for `count` values: the placeholders of an IN list or a VALUES row. */
export function numberedPlaceholders(first: number, count: number): string {
  return Array.from({ length: count }, (_, i) => `$${first + i}`).join(", ");
}

/** The list cut into pieces of at most `size` elements, in order. */
export function chunked<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}
