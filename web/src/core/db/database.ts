import { batchExecute, type BatchStatement } from "./batchExecute";
import { DB_CONNECTION, loadSql, type QueryResult, type SqlHandle } from "./sqlPlugin";
import { isUpdatableColumn, type UpdatableColumn, type UpdatableTable } from "./updatableColumns";

export type { QueryResult, SqlHandle } from "./sqlPlugin";

// Each of these is set on the plugin's own connection, never through the batch road: a PRAGMA
// answers a row, which the host refuses inside a batch.
const PRAGMAS: ReadonlyArray<readonly [string, string]> = [
  ["PRAGMA journal_mode = WAL", "[db] WAL:"],
  ["PRAGMA synchronous = NORMAL", "[db] sync:"],
  ["PRAGMA busy_timeout = 30000", "[db] busy:"],
  ["PRAGMA cache_size = -262144", "[db] cache:"],
  ["PRAGMA temp_store = MEMORY", "[db] temp:"],
  ["PRAGMA mmap_size = 1073741824", "[db] mmap:"],
];

// The pages the first screens read: latest threads, inbox memberships, the last 30 days of mail
// (dates are in ms) and categories.
const PREWARM_QUERIES = [
  "SELECT id FROM threads ORDER BY last_message_at DESC LIMIT 1000",
  "SELECT thread_id FROM thread_labels WHERE label_id = 'INBOX' LIMIT 1000",
  "SELECT id FROM messages WHERE date > unixepoch() * 1000 - 2592000000 LIMIT 2000",
  "SELECT thread_id FROM thread_categories LIMIT 1000",
];

let raw: SqlHandle | null = null;
let redirecting: SqlHandle | null = null;
let opening: Promise<SqlHandle> | null = null;
let writeTail: Promise<unknown> = Promise.resolve();
let writeDepth = 0;
// Counts every write queued behind the tail, so a pipeline knows whether its own batch is still
// the last one queued.
let writesQueued = 0;
// The pipeline whose batch, already sent, is the last write queued; null once anything else queues.
let tailPipeline: object | null = null;
let pipelines = 0;
let lastPrewarm: Promise<void> = Promise.resolve();

/** Test seam: forget the open handles and the write chain, as a fresh window would start. */
export function resetDbForTests(): void {
  raw = null;
  redirecting = null;
  opening = null;
  writeTail = Promise.resolve();
  writeDepth = 0;
  writesQueued = 0;
  tailPipeline = null;
  lastPrewarm = Promise.resolve();
}

/** Test seam: the prewarm started by the last opening. */
export function prewarmForTests(): Promise<void> {
  return lastPrewarm;
}

// Every read that follows waits for this, the window's start included, so the settings go out
// together, in their order, rather than one round trip after another: the host carries each
// connection setting to all of its read connections, and the check follows once every setting has
// answered.
async function setPragmas(db: SqlHandle): Promise<void> {
  await Promise.all(
    PRAGMAS.map(([sql, tag], i) => (i === 0 ? db.select(sql) : db.execute(sql)).catch((e: unknown) => console.warn(tag, e))),
  );
  try {
    const [sync, journal] = await Promise.all([
      db.select<{ synchronous: unknown }>("PRAGMA synchronous"),
      db.select<{ journal_mode: unknown }>("PRAGMA journal_mode"),
    ]);
    console.log(
      `[db] PRAGMAs verified: journal_mode=${String(journal[0]?.journal_mode)}, synchronous=${String(sync[0]?.synchronous)} (1=NORMAL, 2=FULL)`,
    );
  } catch (e) {
    console.warn("[db] PRAGMA verification failed:", e);
  }
}

async function prewarm(db: SqlHandle): Promise<void> {
  try {
    for (const sql of PREWARM_QUERIES) {
      try {
        await db.select(sql);
      } catch (e) {
        console.warn("[db] prewarm query failed:", sql.slice(0, 40), e);
      }
    }
    console.log("[db] cache prewarmed");
  } catch (e) {
    console.warn("[db] cache prewarm failed:", e);
  }
}

async function runAsBatch(sql: string, values: unknown[] | null | undefined): Promise<QueryResult> {
  const statement: BatchStatement = { sql, params: values ?? [] };
  const send = () => batchExecute([statement]);
  const result = writeDepth > 0 ? await send() : await serializeWrite(send);
  return { rowsAffected: result.rows_affected, lastInsertId: 0 };
}

function redirect(db: SqlHandle): SqlHandle {
  return {
    path: db.path,
    select: (query, values) => db.select(query, values),
    execute: (sql, values) => runAsBatch(sql, values),
    close: () => db.close(),
  };
}

async function open(): Promise<SqlHandle> {
  const db = await loadSql(DB_CONNECTION);
  await setPragmas(db);
  raw = db;
  redirecting = redirect(db);
  lastPrewarm = prewarm(db);
  return redirecting;
}

/** The shared handle: reads through the host's read service, each execute a batch of its own. */
export async function getDb(): Promise<SqlHandle> {
  if (redirecting) return redirecting;
  // Concurrent first callers share one opening; a failed one is forgotten so the next call
  // tries again from the start.
  opening ??= open().finally(() => {
    opening = null;
  });
  return opening;
}

async function getRawDb(): Promise<SqlHandle> {
  if (!raw) await getDb();
  return raw as SqlHandle;
}

/**
 * Runs writes one after another in call order. While one runs, every further call (including
 * one the running write makes itself) runs at once, so a write never waits for itself.
 */
export async function serializeWrite<T>(fn: () => Promise<T>): Promise<T> {
  if (writeDepth > 0) return fn();
  writesQueued += 1;
  tailPipeline = null;
  const previous = writeTail;
  let done!: () => void;
  writeTail = new Promise<void>((resolve) => {
    done = resolve;
  });
  try {
    await previous;
  } catch {
    // An earlier write's failure belongs to its own caller.
  }
  writeDepth += 1;
  try {
    return await fn();
  } finally {
    writeDepth -= 1;
    done();
  }
}

const TRANSACTION_CONTROL = /^\s*(BEGIN|COMMIT|ROLLBACK|PRAGMA)\b/i;

/**
 * Collects every write of fn and sends them as one atomic batch when fn succeeds; when fn fails
 * nothing is sent. Reads inside fn see the database as last committed.
 */
export async function withTransaction(fn: (db: SqlHandle) => Promise<unknown>): Promise<void> {
  const statements = await collectWrites(fn);
  if (statements.length > 0) await serializeWrite(() => batchExecute(statements));
}

/**
 * The writes fn makes, collected as withTransaction collects them, for the caller to send. Reads
 * inside fn see the database as last committed.
 */
export async function collectWrites(fn: (db: SqlHandle) => Promise<unknown>): Promise<BatchStatement[]> {
  const db = await getRawDb();
  const statements: BatchStatement[] = [];
  const collecting: SqlHandle = {
    path: db.path,
    select: (query, values) => db.select(query, values),
    execute: (sql, values = []) => {
      if (!TRANSACTION_CONTROL.test(sql)) statements.push({ sql, params: values ?? [] });
      return Promise.resolve({ rowsAffected: 0, lastInsertId: 0 });
    },
    close: () => db.close(),
  };
  await fn(collecting);
  return statements;
}

export interface StatementBatch {
  add(sql: string, params: unknown[]): void;
  /** `onSent` runs once the batch is on its way to the host (at once when there is nothing to send). */
  flush(onSent?: () => void): Promise<void>;
  readonly size: number;
}

export function createBatch(): StatementBatch {
  let pending: BatchStatement[] = [];
  return {
    add(sql, params) {
      pending.push({ sql, params });
    },
    async flush(onSent) {
      if (pending.length === 0) {
        onSent?.();
        return;
      }
      const sending = pending;
      pending = [];
      await serializeWrite(() => {
        const answer = batchExecute(sending);
        onSent?.();
        return answer;
      });
    },
    get size() {
      return pending.length;
    },
  };
}

export interface WritePipeline {
  /**
   * Sends the statements as one batch. While this pipeline's previous batch is the last write
   * queued, it goes out at once, without waiting for that one's answer; otherwise it waits its turn
   * like any write. The host runs the batches in call order and refuses every batch of the
   * pipeline after one that failed, so a failure leaves nothing of the pipeline stored after it.
   * `onSent` runs once the batch is on its way (at once when there is nothing to send).
   */
  send(statements: BatchStatement[], onSent?: () => void): Promise<void>;
}

/**
 * Writes that follow each other without waiting for the host's answer in between: each answer's
 * round trip overlaps the next batch's execution instead of leaving the database idle.
 */
export function createWritePipeline(): WritePipeline {
  pipelines += 1;
  const self = {};
  // Unique within the host's life, which outlasts a window's: a chain named again by a later
  // window must not find this one's failure.
  const chain = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}-${pipelines}`;
  return {
    async send(statements, onSent) {
      if (statements.length === 0) {
        onSent?.();
        return;
      }
      const joinsOwn = tailPipeline === self;
      writesQueued += 1;
      const ticket = writesQueued;
      tailPipeline = null;
      const previous = writeTail;
      if (joinsOwn) {
        const answer = batchExecute(statements, chain);
        tailPipeline = self;
        onSent?.();
        // Later writes wait for this batch as well as for everything queued before it.
        writeTail = Promise.allSettled([previous, answer]);
        await answer;
        return;
      }
      let done!: () => void;
      writeTail = new Promise<void>((resolve) => {
        done = resolve;
      });
      try {
        await previous;
        const answer = batchExecute(statements, chain);
        // Whatever queued while this one waited goes out after it, so the next batch waits too.
        if (writesQueued === ticket) tailPipeline = self;
        onSent?.();
        await answer;
      } finally {
        done();
      }
    },
  };
}

/**
 * An UPDATE of the given columns. Table and column names are spliced into the SQL text, so they
 * are checked against the fixed list of updatable columns and never taken from outside input.
 */
export function buildDynamicUpdate<T extends UpdatableTable>(
  table: T,
  keyColumn: UpdatableColumn<T> | "id",
  keyValue: unknown,
  pairs: ReadonlyArray<readonly [UpdatableColumn<T>, unknown]>,
): BatchStatement | null {
  if (pairs.length === 0) return null;
  for (const name of [keyColumn, ...pairs.map(([column]) => column)]) {
    if (!isUpdatableColumn(table, name)) throw new Error(`buildDynamicUpdate: no column ${name} in ${table}`);
  }
  const sets = pairs.map(([column], i) => `${column} = $${i + 1}`).join(", ");
  return {
    sql: `UPDATE ${table} SET ${sets} WHERE ${keyColumn} = $${pairs.length + 1}`,
    params: [...pairs.map(([, value]) => value), keyValue],
  };
}

export async function selectFirstBy<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T | null> {
  const db = await getDb();
  const rows = await db.select<T>(query, values);
  return rows[0] ?? null;
}

export async function existsBy(query: string, values: unknown[] = []): Promise<boolean> {
  const row = await selectFirstBy<{ count?: unknown }>(query, values);
  return row !== null && typeof row.count === "number" && row.count > 0;
}

export function boolToInt(value: unknown): 0 | 1 {
  return value ? 1 : 0;
}
