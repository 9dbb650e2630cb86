/**
 * The offline queue: every mail action that still has to reach a server, one row of
 * `pending_operations` each, so that it outlives the process. This module adds, picks, claims,
 * counts, compacts and removes rows and owns the retry schedule; what goes in and when it is
 * replayed is decided by the email actions and the queue processor.
 *
 * Times in this table are whole Unix seconds.
 */
import { getDb } from "../db/database";
import { chunked, executeTogether, numberedPlaceholders, type BatchStatement } from "../data/statements";
import { nowSeconds, queueEnvironment } from "./environment";

export type OperationStatus = "pending" | "executing" | "failed";

/** One row of `pending_operations`, as stored. */
export interface DbPendingOperation {
  id: string;
  account_id: string;
  operation_type: string;
  resource_id: string;
  /** JSON text of the action's fields other than its type. */
  params: string;
  status: OperationStatus;
  retry_count: number;
  max_retries: number;
  /** Not replayed before this time; null when due at once. */
  next_retry_at: number | null;
  created_at: number;
  error_message: string | null;
}

export interface EnqueueOptions {
  /** Seconds before the row may be replayed; 0 or absent: due at once. */
  initialDelaySec?: number;
}

/** Waits after the 1st, 2nd, 3rd and every later failed replay. */
export const RETRY_DELAYS_SEC: readonly number[] = [60, 300, 900, 3600];

// created_at has whole seconds only; rowid keeps the order of insertion among rows of one second,
// so that "read" then "unread" of the same moment replay and compact in that order.
const IN_ORDER = "ORDER BY created_at ASC, rowid ASC";

// SQLite's oldest variable limit is 999.
const IDS_PER_DELETE = 500;

/**
 * The statement that adds a row, with the row's new id; for a caller that commits the row
 * together with other statements of its own.
 */
export function pendingOperationInsert(
  accountId: string,
  operationType: string,
  resourceId: string,
  params: Record<string, unknown>,
  options: EnqueueOptions = {},
): { id: string; statement: BatchStatement } {
  const id = queueEnvironment.randomId();
  const delay = options.initialDelaySec;
  const nextRetryAt = delay ? nowSeconds() + delay : null;
  return {
    id,
    statement: {
      sql: `INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, next_retry_at)
VALUES ($1, $2, $3, $4, $5, $6)`,
      params: [id, accountId, operationType, resourceId, JSON.stringify(params), nextRetryAt],
    },
  };
}

/** Adds a row and answers its id. */
export async function enqueuePendingOperation(
  accountId: string,
  operationType: string,
  resourceId: string,
  params: Record<string, unknown>,
  options: EnqueueOptions = {},
): Promise<string> {
  const { id, statement } = pendingOperationInsert(accountId, operationType, resourceId, params, options);
  const db = await getDb();
  await db.execute(statement.sql, statement.params);
  return id;
}

/** The due 'pending' rows, oldest first. */
export async function getPendingOperations(accountId?: string, limit = 50): Promise<DbPendingOperation[]> {
  const db = await getDb();
  const due = "status = 'pending' AND (next_retry_at IS NULL OR next_retry_at <= $1)";
  if (accountId === undefined) {
    return db.select<DbPendingOperation>(`SELECT * FROM pending_operations WHERE ${due} ${IN_ORDER} LIMIT $2`, [nowSeconds(), limit]);
  }
  return db.select<DbPendingOperation>(
    `SELECT * FROM pending_operations WHERE ${due} AND account_id = $2 ${IN_ORDER} LIMIT $3`,
    [nowSeconds(), accountId, limit],
  );
}

/** A 'pending' row's 'executing' mark; false when the row is gone or another run has it. */
export async function claimOperation(id: string): Promise<boolean> {
  const db = await getDb();
  const { rowsAffected } = await db.execute(
    "UPDATE pending_operations SET status = 'executing' WHERE id = $1 AND status = 'pending'",
    [id],
  );
  return rowsAffected > 0;
}

export async function updateOperationStatus(id: string, status: OperationStatus, errorMessage?: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE pending_operations SET status = $1, error_message = $2 WHERE id = $3", [
    status,
    errorMessage ?? null,
    id,
  ]);
}

export async function deleteOperation(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM pending_operations WHERE id = $1", [id]);
}

/** Makes the row due at once. */
export async function clearOperationDelay(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE pending_operations SET next_retry_at = NULL WHERE id = $1", [id]);
}

/**
 * Counts one more failed replay: "scheduled" with the next wait, or "exhausted" when the row has
 * used up its replays (it is then 'failed') or is gone.
 */
export async function incrementRetry(id: string): Promise<"scheduled" | "exhausted"> {
  const db = await getDb();
  const rows = await db.select<{ retry_count: number | null; max_retries: number | null }>(
    "SELECT retry_count, max_retries FROM pending_operations WHERE id = $1",
    [id],
  );
  const row = rows[0];
  if (!row) return "exhausted";
  const n = (row.retry_count ?? 0) + 1;
  if (n >= (row.max_retries ?? 10)) {
    await db.execute("UPDATE pending_operations SET status = 'failed', retry_count = $1 WHERE id = $2", [n, id]);
    return "exhausted";
  }
  const delay = RETRY_DELAYS_SEC[Math.min(n - 1, RETRY_DELAYS_SEC.length - 1)] as number;
  await db.execute("UPDATE pending_operations SET retry_count = $1, next_retry_at = $2 WHERE id = $3", [
    n,
    nowSeconds() + delay,
    id,
  ]);
  return "scheduled";
}

async function countWithStatus(status: OperationStatus, accountId?: string): Promise<number> {
  const db = await getDb();
  const rows =
    accountId === undefined
      ? await db.select<{ count: number }>("SELECT COUNT(*) as count FROM pending_operations WHERE status = $1", [status])
      : await db.select<{ count: number }>(
          "SELECT COUNT(*) as count FROM pending_operations WHERE status = $1 AND account_id = $2",
          [status, accountId],
        );
  return rows[0]?.count ?? 0;
}

/** Rows waiting for the server, due or not. */
export function getPendingOpsCount(accountId?: string): Promise<number> {
  return countWithStatus("pending", accountId);
}

export function getFailedOpsCount(accountId?: string): Promise<number> {
  return countWithStatus("failed", accountId);
}

/** The resource's 'pending' rows, due or not: a sync leaves a thread alone while it has any. */
export async function getPendingOpsForResource(accountId: string, resourceId: string): Promise<DbPendingOperation[]> {
  const db = await getDb();
  return db.select<DbPendingOperation>(
    `SELECT * FROM pending_operations WHERE account_id = $1 AND resource_id = $2 AND status = 'pending' ${IN_ORDER}`,
    [accountId, resourceId],
  );
}

export async function clearFailedOperations(accountId?: string): Promise<void> {
  const db = await getDb();
  if (accountId === undefined) await db.execute("DELETE FROM pending_operations WHERE status = 'failed'");
  else await db.execute("DELETE FROM pending_operations WHERE status = 'failed' AND account_id = $1", [accountId]);
}

/** Makes the failed rows due at once, with their whole budget of replays again. */
export async function retryFailedOperations(accountId?: string): Promise<void> {
  const reset = "UPDATE pending_operations SET status = 'pending', retry_count = 0, next_retry_at = NULL, error_message = NULL WHERE status = 'failed'";
  const db = await getDb();
  if (accountId === undefined) await db.execute(reset);
  else await db.execute(`${reset} AND account_id = $1`, [accountId]);
}

/**
 * Rows left in 'executing' when a page load ended during their replay go back to the queue.
 * A send is the exception: the server may already have taken it, and a second replay could
 * deliver the mail twice, so it is failed and left to the user to retry. Answers how many rows
 * were recovered.
 */
export async function recoverInterruptedOperations(): Promise<number> {
  const db = await getDb();
  const rows = await db.select<{ count: number }>("SELECT COUNT(*) as count FROM pending_operations WHERE status = 'executing'");
  const count = rows[0]?.count ?? 0;
  if (count === 0) return 0;
  await executeTogether([
    {
      sql: "UPDATE pending_operations SET status = 'failed', error_message = $1 WHERE status = 'executing' AND operation_type = 'sendMessage'",
      params: ["Interrupted during send"],
    },
    { sql: "UPDATE pending_operations SET status = 'pending' WHERE status = 'executing'", params: [] },
  ]);
  return count;
}

// ---------------------------------------------------------------------------------------------
// Compaction

function parsedParams(row: DbPendingOperation): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(row.params);
    return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

interface Compactable {
  row: DbPendingOperation;
  params: Record<string, unknown>;
}

/** Ids of the group's rows that cancel out or are overtaken by a later one. */
function overtaken(group: readonly Compactable[]): string[] {
  const marked: string[] = [];
  const ofType = (type: string) => group.filter((op) => op.row.operation_type === type);

  for (const [type, field] of [
    ["star", "starred"],
    ["markRead", "read"],
  ] as const) {
    const rows = ofType(type);
    // Pairs are taken in order and never re-formed: read, unread, read keeps the last one.
    for (let i = 0; i + 1 < rows.length; i += 2) {
      const first = rows[i] as Compactable;
      const second = rows[i + 1] as Compactable;
      if (first.params[field] !== second.params[field]) marked.push(first.row.id, second.row.id);
    }
  }

  const removals = ofType("removeLabel");
  const used = new Set<string>();
  for (const add of ofType("addLabel")) {
    const removal = removals.find((r) => !used.has(r.row.id) && r.params.labelId === add.params.labelId);
    if (!removal) continue;
    used.add(removal.row.id);
    marked.push(add.row.id, removal.row.id);
  }

  const moves = ofType("moveToFolder");
  for (const move of moves.slice(0, -1)) marked.push(move.row.id);
  return marked;
}

/** Deletes the 'pending' rows that cancel out or are overtaken; answers how many it deleted. */
export async function compactQueue(accountId?: string): Promise<number> {
  const db = await getDb();
  const rows =
    accountId === undefined
      ? await db.select<DbPendingOperation>(`SELECT * FROM pending_operations WHERE status = 'pending' ${IN_ORDER}`)
      : await db.select<DbPendingOperation>(
          `SELECT * FROM pending_operations WHERE status = 'pending' AND account_id = $1 ${IN_ORDER}`,
          [accountId],
        );

  const groups = new Map<string, Compactable[]>();
  for (const row of rows) {
    // A row whose params do not parse fails at its replay; it takes no part in cancelling others.
    const params = parsedParams(row);
    if (!params) continue;
    const key = `${row.account_id}\u0000${row.resource_id}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = []));
    group.push({ row, params });
  }

  const ids: string[] = [];
  for (const group of groups.values()) ids.push(...overtaken(group));
  if (ids.length === 0) return 0;
  const statements: BatchStatement[] = chunked(ids, IDS_PER_DELETE).map((chunk) => ({
    sql: `DELETE FROM pending_operations WHERE status = 'pending' AND id IN (${numberedPlaceholders(1, chunk.length)})`,
    params: chunk,
  }));
  await executeTogether(statements);
  return ids.length;
}
