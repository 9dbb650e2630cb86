import { batchExecute, type BatchStatement } from "./batchExecute";
import { getDb } from "./database";
import { MIGRATIONS, type Migration } from "./migrations";
import { splitSqlStatements } from "./splitSqlStatements";
import { DB_CONNECTION, loadSql } from "./sqlPlugin";

const CREATE_MIGRATIONS_TABLE =
  "CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, description TEXT, applied_at INTEGER DEFAULT (unixepoch()))";
const RECORD = "INSERT OR IGNORE INTO _migrations (version, description) VALUES ($1, $2)";
const REPAIR_MARKER = "imap_attachment_repair_v1";
const PASSES = 3;

export interface RunMigrationsOptions {
  /** The list to apply; tests pass a prefix to build databases at an earlier version. */
  migrations?: readonly Migration[];
  /** Waits between passes after "database is locked". */
  sleep?: (ms: number) => Promise<void>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const record = (m: Migration): BatchStatement => ({ sql: RECORD, params: [m.version, m.description] });

async function applyOrdinary(m: Migration, statements: string[]): Promise<void> {
  try {
    await batchExecute([...statements.map((sql) => ({ sql, params: [] })), record(m)]);
    return;
  } catch (e) {
    if (!errorText(e).includes("duplicate column")) throw e;
  }
  // A column the version adds is there already (a partly upgraded file, or another window that
  // got there first): apply what is still missing one statement at a time.
  console.warn(`v${m.version}: duplicate-column path, retrying statements individually`);
  for (const sql of statements) {
    try {
      await batchExecute([{ sql, params: [] }]);
    } catch (e) {
      if (!errorText(e).includes("duplicate column")) throw e;
      console.warn(`Skipping duplicate column in v${m.version}: ${errorText(e)}`);
    }
  }
  await batchExecute([record(m)]);
}

async function applyWithoutTransaction(m: Migration, statements: string[]): Promise<void> {
  // A full-text rebuild or an index over the largest tables would hold the host's write lock, and
  // with it every window's writes, for the whole run.
  const plugin = await loadSql(DB_CONNECTION);
  for (const sql of statements) {
    try {
      await plugin.execute(sql, []);
    } catch (e) {
      if (!errorText(e).includes("duplicate column")) throw e;
      console.warn(`Skipping duplicate column in v${m.version}: ${errorText(e)}`);
    }
  }
  await plugin.execute(RECORD, [m.version, m.description]);
}

async function repairImapAttachments(): Promise<void> {
  const db = await getDb();
  const marker = await db.select("SELECT value FROM settings WHERE key = 'imap_attachment_repair_v1'");
  if (marker.length > 0) return;
  const imap = await db.select("SELECT id FROM accounts WHERE provider = 'imap'");
  if (imap.length > 0) {
    console.log("[repair] Forcing IMAP attachment resync with corrected part IDs...");
    await db.execute("DELETE FROM attachments WHERE account_id IN (SELECT id FROM accounts WHERE provider = 'imap')");
    await db.execute("DELETE FROM folder_sync_state WHERE account_id IN (SELECT id FROM accounts WHERE provider = 'imap')");
    await db.execute("UPDATE accounts SET history_id = NULL WHERE provider = 'imap'");
  }
  await db.execute(`INSERT OR REPLACE INTO settings (key, value) VALUES ('${REPAIR_MARKER}', '1')`);
}

const READ_APPLIED = "SELECT version FROM _migrations ORDER BY version";

// Every window's start-up waits for this, so a current database costs reads alone: a write, even
// one that changes nothing, would queue behind whatever long write the host is running (an index
// rebuild of a large mailbox takes minutes).
async function appliedVersions(): Promise<Set<number>> {
  const db = await getDb();
  let rows: Array<{ version: number }>;
  try {
    rows = await db.select<{ version: number }>(READ_APPLIED);
  } catch (e) {
    if (!errorText(e).includes("no such table")) throw e;
    await batchExecute([{ sql: CREATE_MIGRATIONS_TABLE, params: [] }]);
    rows = await db.select<{ version: number }>(READ_APPLIED);
  }
  return new Set(rows.map((r) => Number(r.version)));
}

async function runPass(migrations: readonly Migration[]): Promise<void> {
  const db = await getDb();
  const applied = await appliedVersions();

  if (applied.has(18)) {
    const tasks = await db.select("SELECT name FROM sqlite_master WHERE type='table' AND name='tasks'");
    if (tasks.length === 0) {
      console.warn("Migration v18 marked applied but tasks table missing — re-running");
      await db.execute("DELETE FROM _migrations WHERE version = 18");
      applied.delete(18);
    }
  }

  for (const m of migrations) {
    if (applied.has(m.version)) continue;
    console.log(`Running migration v${m.version}: ${m.description}`);
    const statements = splitSqlStatements(m.sql);
    if (m.noTransaction) await applyWithoutTransaction(m, statements);
    else await applyOrdinary(m, statements);
  }
  console.log("All migrations applied.");
  await repairImapAttachments();
}

/**
 * Brings the database to the newest schema and runs the one-time attachment repair. Another
 * window migrating at the same moment can hold the file's lock, so "database is locked" gets two
 * more passes; every other failure goes to the caller.
 */
export async function runMigrations(options: RunMigrationsOptions = {}): Promise<void> {
  const migrations = options.migrations ?? MIGRATIONS;
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  for (let pass = 1; ; pass += 1) {
    try {
      await runPass(migrations);
      return;
    } catch (e) {
      if (pass >= PASSES || !errorText(e).includes("database is locked")) throw e;
      console.warn(`Migrations locked (attempt ${pass}/${PASSES}), retrying in 2s...`);
      await sleep(2000);
    }
  }
}
