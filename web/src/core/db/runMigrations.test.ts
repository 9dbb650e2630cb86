import fs from "node:fs";
import path from "node:path";
import type Database from "better-sqlite3";
import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { schemaListing } from "../../testing/schemaListing";
import type { SqliteHost } from "../../testing/sqliteHost";
import { batchExecute } from "./batchExecute";
import { MIGRATIONS } from "./migrations";
import { runMigrations } from "./runMigrations";

const GOLDEN = path.join(__dirname, "__fixtures__", "schema-v65.txt");
const golden = () => fs.readFileSync(GOLDEN, "utf8");
const schemaPart = (listing: string) => listing.slice(0, listing.indexOf("\nsettings\n"));
const noWait = () => Promise.resolve();

function withDirect<T>(host: SqliteHost, fn: (db: Database.Database) => T): T {
  const db = host.openDirect();
  try {
    return fn(db);
  } finally {
    db.close();
  }
}

/** A database as an older release left it: migrated up to `version`, before the repair existed. */
async function databaseAt(host: SqliteHost, version: number): Promise<void> {
  // The marker keeps the repair away from the partial schema; it is taken out again at the end.
  withDirect(host, (db) =>
    db.exec(`CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
             INSERT INTO settings (key, value) VALUES ('imap_attachment_repair_v1', '1')`),
  );
  await runMigrations({ migrations: MIGRATIONS.filter((m) => m.version <= version) });
  withDirect(host, (db) => db.exec("DELETE FROM settings WHERE key = 'imap_attachment_repair_v1'"));
}

// Rows that only use columns every fixture version has (version 14 and earlier).
function seedMail(db: Database.Database): void {
  db.exec(`
    INSERT INTO accounts (id, email, provider, history_id, created_at) VALUES ('imap1', 'me@imap.test', 'imap', 'h1', 100);
    INSERT INTO accounts (id, email, provider, history_id, created_at) VALUES ('gm1', 'me@gmail.test', 'gmail_api', 'h2', 50);
    INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('t1', 'imap1', 'Quarterly numbers', 1700000000000);
    INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('ghost', 'gm1', NULL, NULL);
    INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('ghost0', 'gm1', NULL, 0);
    INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ('t1', 'imap1', 'INBOX');
    INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ('ghost', 'gm1', 'INBOX');
    INSERT INTO messages (id, account_id, thread_id, subject, date, internal_date, body_text)
      VALUES ('m1', 'imap1', 't1', 'Quarterly numbers', 1700000000000, 1699999999000, 'Revenue grew');
    INSERT INTO messages (id, account_id, thread_id, subject, date, body_text)
      VALUES ('m2', 'gm1', 'x', 'Lunch', 1700000001000, 'Pizza');
    INSERT INTO attachments (id, message_id, account_id, filename) VALUES ('at1', 'm1', 'imap1', 'a.pdf');
    INSERT INTO attachments (id, message_id, account_id, filename) VALUES ('at2', 'm2', 'gm1', 'b.pdf');
    INSERT INTO folder_sync_state (account_id, folder_path, last_uid) VALUES ('imap1', 'INBOX', 42);
    INSERT INTO thread_categories (account_id, thread_id, category) VALUES ('imap1', 't1', 'Newsletters');
    UPDATE settings SET value = 'dark' WHERE key = 'theme';
  `);
}

describe("runMigrations", () => {
  const host = useSqliteHost();
  const log = captureConsole();

  it("builds the whole schema of a fresh database, matching the golden listing", async () => {
    await runMigrations();
    const listing = withDirect(host(), schemaListing);
    if (process.env.UPDATE_GOLDEN) fs.writeFileSync(GOLDEN, listing);
    expect(listing).toBe(golden());
    expect(log.lines).toContain("Running migration v1: Initial schema");
    expect(log.lines).toContain("All migrations applied.");
    // No IMAP account: the repair only leaves its marker.
    expect(log.lines.some((l) => l.startsWith("[repair]"))).toBe(false);
  });

  it("runs versions 37 and 42 statement by statement on the plugin's connection, outside any batch", async () => {
    await runMigrations();
    const viaPlugin = host()
      .calls.filter((c) => c.name === "plugin:sql|execute")
      .map((c) => String(c.args.query));
    expect(viaPlugin).toContain("INSERT INTO messages_fts(messages_fts) VALUES('rebuild')");
    expect(viaPlugin).toContain("ANALYZE");
    expect(viaPlugin.filter((q) => q.startsWith("INSERT OR IGNORE INTO _migrations"))).toHaveLength(2);
    const batched = JSON.stringify(host().calls.filter((c) => c.name === "db_execute_batch"));
    expect(batched).not.toContain("'rebuild'");
    expect(batched).not.toContain("idx_threads_account_read");
  });

  it("costs three reads and no write when the database is current", async () => {
    await runMigrations();
    const calls = host().calls.length;
    await runMigrations();
    const later = host().calls.slice(calls).map((c) => c.name);
    // A write would wait behind any long write the host runs, and with it the window's start-up.
    expect(later.filter((n) => n === "db_execute_batch")).toHaveLength(0);
    expect(later.filter((n) => n === "plugin:sql|select")).toHaveLength(3);
  });

  it.each([17, 36, 49])("upgrades a database at v%i with its mail to the same schema", async (version) => {
    await databaseAt(host(), version);
    withDirect(host(), seedMail);
    log.lines = [];

    await runMigrations();

    const listing = withDirect(host(), schemaListing);
    expect(schemaPart(listing)).toBe(schemaPart(golden()));
    expect(log.lines.filter((l) => l.startsWith("Running migration"))).toHaveLength(65 - version);
    expect(log.lines).toContain("[repair] Forcing IMAP attachment resync with corrected part IDs...");
    withDirect(host(), (db) => {
      const one = (sql: string) => db.prepare(sql).pluck().all();
      expect(one("SELECT COUNT(*) FROM _migrations")).toEqual([65]);
      // The user's choice survives the seeds; the repair ran once.
      expect(one("SELECT value FROM settings WHERE key IN ('theme', 'imap_attachment_repair_v1') ORDER BY key")).toEqual([
        "1",
        "dark",
      ]);
      // The repair: the IMAP account's attachments and folder state go, and it syncs from scratch.
      expect(one("SELECT id FROM attachments ORDER BY id")).toEqual(["at2"]);
      expect(one("SELECT COUNT(*) FROM folder_sync_state")).toEqual([0]);
      expect(one("SELECT history_id FROM accounts ORDER BY id")).toEqual(["h2", null]);
      if (version < 48) {
        // Accounts that predate the ordering keep the order in which they were added.
        expect(db.prepare("SELECT id, sort_order FROM accounts ORDER BY id").all()).toEqual([
          { id: "gm1", sort_order: 2 },
          { id: "imap1", sort_order: 1 },
        ]);
      }
      if (version < 27) {
        expect(one("SELECT id FROM threads ORDER BY id")).toEqual(["t1"]);
        expect(one("SELECT thread_id FROM thread_labels")).toEqual(["t1"]);
      }
      if (version < 31) expect(one("SELECT category FROM thread_categories")).toEqual(["Updates"]);
      if (version < 35) expect(one("SELECT last_modified_at FROM messages ORDER BY id")).toEqual([1699999999000, 1700000001000]);
      // Stored mail waits for the background rebuild of the new index; new mail is indexed at once.
      expect(one("SELECT pending FROM fts_rebuild_flag")).toEqual([1]);
    });
  });

  it("takes the duplicate-column path when a column of the version exists already", async () => {
    await databaseAt(host(), 13);
    withDirect(host(), (db) => db.exec("ALTER TABLE accounts ADD COLUMN provider TEXT DEFAULT 'gmail_api'"));
    log.lines = [];

    await runMigrations();

    expect(log.lines).toContain("v14: duplicate-column path, retrying statements individually");
    expect(log.lines).toContain(
      "Skipping duplicate column in v14: SQL error: duplicate column name: provider — ALTER TABLE accounts ADD COLUMN provider TEXT DEFAULT 'gmail_api'",
    );
    expect(schemaPart(withDirect(host(), schemaListing))).toBe(schemaPart(golden()));
  });

  it("re-runs every version harmlessly when their records are lost after a partial run", async () => {
    await runMigrations();
    withDirect(host(), (db) => {
      seedMail(db);
      db.exec("DELETE FROM _migrations WHERE version > 1");
    });
    await runMigrations();
    expect(schemaPart(withDirect(host(), schemaListing))).toBe(schemaPart(golden()));
    expect(withDirect(host(), (db) => db.prepare("SELECT COUNT(*) FROM _migrations").pluck().get())).toBe(65);
  });

  it("re-runs version 18 when it is recorded but its tasks table is missing", async () => {
    await runMigrations();
    withDirect(host(), (db) => db.exec("DROP TABLE tasks"));
    log.lines = [];
    await runMigrations();
    expect(log.lines).toContain("Migration v18 marked applied but tasks table missing — re-running");
    expect(log.lines).toContain("Running migration v18: AI auto-drafts writing style profiles and task manager");
    expect(withDirect(host(), (db) => db.prepare("SELECT name FROM sqlite_master WHERE name = 'tasks'").pluck().get())).toBe(
      "tasks",
    );
  });

  it("stops at a failing version, leaving it and later ones for the next start", async () => {
    await databaseAt(host(), 40);
    let failed = false;
    host().before("db_execute_batch", (args) => {
      if (!failed && JSON.stringify(args).includes("inbox_zero_log")) {
        failed = true;
        host().failNext("db_execute_batch", "SQL error: disk I/O error — CREATE TABLE IF NOT EXISTS inbox_zero_log");
      }
    });
    await expect(runMigrations({ sleep: noWait })).rejects.toMatch(/disk I\/O error/);
    const versions = () => withDirect(host(), (db) => db.prepare("SELECT version FROM _migrations").pluck().all());
    expect(Math.max(...(versions() as number[]))).toBe(40);
    expect(withDirect(host(), (db) => db.prepare("SELECT name FROM sqlite_master WHERE name = 'inbox_zero_log'").get())).toBeUndefined();
    await runMigrations();
    expect(versions()).toHaveLength(65);
  });

  it("keeps the full-text index in step with every insert, update and delete of a message", async () => {
    await runMigrations();
    const find = () =>
      withDirect(host(), (db) => db.prepare("SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'Quarterly'").pluck().all());
    await batchExecute([
      {
        sql: "INSERT INTO messages (id, account_id, thread_id, subject, date, to_addresses) VALUES ('m', 'a', 't', 'Quarterly', 1, 'boss@corp.test')",
        params: [],
      },
    ]);
    expect(find()).toHaveLength(1);
    expect(
      withDirect(host(), (db) => db.prepare(`SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '"boss@corp"'`).pluck().get()),
    ).toBe(1);
    await batchExecute([{ sql: "UPDATE messages SET is_read = 1", params: [] }]);
    expect(find()).toHaveLength(1);
    await batchExecute([{ sql: "DELETE FROM messages", params: [] }]);
    expect(find()).toHaveLength(0);
    await expect(batchExecute([{ sql: "INSERT INTO fts_rebuild_flag (id, pending) VALUES (2, 0)", params: [] }])).rejects.toMatch(
      /CHECK constraint failed/,
    );
  });
});

describe("runMigrations while another connection holds the write lock", () => {
  const host = useSqliteHost({ busyTimeoutMs: 20 });
  const log = captureConsole();

  it("tries three passes, 2 s apart, and succeeds on the third", async () => {
    const locker = host().openDirect();
    locker.exec("BEGIN IMMEDIATE");
    const waits: number[] = [];
    await runMigrations({
      sleep: async (ms) => {
        waits.push(ms);
        if (waits.length === 2) locker.exec("ROLLBACK");
      },
    });
    locker.close();
    expect(waits).toEqual([2000, 2000]);
    expect(log.lines.filter((l) => l.startsWith("Migrations locked"))).toEqual([
      "Migrations locked (attempt 1/3), retrying in 2s...",
      "Migrations locked (attempt 2/3), retrying in 2s...",
    ]);
    expect(log.lines).toContain("All migrations applied.");
  });

  it("passes the third locked failure to the caller", async () => {
    const locker = host().openDirect();
    locker.exec("BEGIN IMMEDIATE");
    const error = await runMigrations({ sleep: noWait }).catch((e: unknown) => e);
    locker.exec("ROLLBACK");
    locker.close();
    expect(error).toMatch(/^SQL error: database is locked — CREATE TABLE IF NOT EXISTS _migrations/);
    expect(log.lines.filter((l) => l.startsWith("Migrations locked"))).toHaveLength(2);
  });
});
