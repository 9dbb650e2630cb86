/**
 * The Account section's data work against the real host (`dariv-hostd`: its SQLite, its private
 * attachment folder) on the migrated schema: the order, the scope event, and the removal of an
 * account with every trace of it, listed from the schema itself so that a table added later is
 * covered too.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getAllAccounts } from "../../core/accounts/accounts";
import { getDb } from "../../core/db/database";
import { messageCopyFolder } from "../../core/files/attachmentFolder";
import { migratedHostd } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { useDbPeer } from "../../testing/dbPeers";
import { useAccountStore, toAccountSummary } from "../../stores/accountStore";
import {
  resetSyncManagerForTests,
  setSyncEnginesForTests,
  setSyncSchedulerForTests,
  syncIdleForTests,
  TICK_DELAY_MS,
  type SyncScheduler,
} from "../../sync/syncManager";
import { LAST_SEEN_KEY } from "../chrome/useAccountNewCounts";
import { VIEW_ORDER_KEY_PREFIX } from "../frame/viewOrder";
import { ENABLED_VIEWS_KEY_PREFIX } from "../list/threadListData";
import { attachmentCopyFolder } from "../reading/attachmentOpen";
import { changeSyncScope, commitAccountOrder, loadSettingsAccounts, removeEmailAccount } from "./accountSettings";

// The host keeps temporary copies in the session's runtime folder; each test run gets its own.
const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-runtime-"));
fs.chmodSync(runtimeDir, 0o700);
process.env.XDG_RUNTIME_DIR = runtimeDir;
const copies = path.join(runtimeDir, "dariv-attachments");

const peer = useDbPeer(() => migratedHostd(), () => syncIdleForTests());

const timers: number[] = [];
const scheduler: SyncScheduler = {
  now: () => Date.now(),
  setTimeout: (_fn, ms) => (timers.push(ms), timers.length),
  clearTimeout: () => undefined,
};

beforeEach(() => {
  timers.length = 0;
  localStorage.clear();
  setSyncSchedulerForTests(scheduler);
  // A pass would reach for servers these accounts do not have; the tests watch only the schedule.
  setSyncEnginesForTests({
    imapInitialSync: async () => undefined,
    imapDeltaSync: async () => ({ messages: [] }),
    calendarStep: async () => undefined,
    categorizeNewThreads: async () => undefined,
  });
});
afterEach(() => {
  resetSyncManagerForTests();
  setSyncSchedulerForTests(null);
  useAccountStore.setState({ accounts: [], activeAccountId: null });
  fs.rmSync(copies, { recursive: true, force: true });
});

async function count(sql: string, params: unknown[]): Promise<number> {
  const rows = await (await getDb()).select<{ n: number }>(sql, params);
  return Number(rows[0]?.n ?? 0);
}

async function exec(sql: string, params: unknown[] = []): Promise<void> {
  await (await getDb()).execute(sql, params);
}

async function addAccount(id: string, email: string, created: number, sortOrder = 0, scope = "inbox"): Promise<void> {
  await exec(
    `INSERT INTO accounts (id, email, display_name, provider, created_at, updated_at, sort_order, local_sync_scope, is_active)
     VALUES ($1, $2, $3, 'imap', $4, $4, $5, $6, 1)`,
    [id, email, `Name ${id}`, created, sortOrder, scope],
  );
}

interface Column {
  name: string;
  type: string;
  notnull: number;
  dflt_value: string | null;
  pk: number;
}

async function accountTables(): Promise<string[]> {
  const db = await getDb();
  const tables = await db.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name NOT IN ('accounts','migrations') ORDER BY name",
  );
  const out: string[] = [];
  for (const { name } of tables) {
    const cols = await db.select<Column>(`PRAGMA table_info("${name}")`);
    if (cols.some((c) => c.name === "account_id")) out.push(name);
  }
  return out;
}

/** One row of the account in every table that has an account_id, its other columns filled by type. */
async function seedEveryTable(accountId: string): Promise<string[]> {
  const db = await getDb();
  const seeded: string[] = [];
  for (const table of await accountTables()) {
    const cols = await db.select<Column>(`PRAGMA table_info("${table}")`);
    // Virtual tables' shadow columns and generated ones take no value.
    const names: string[] = [];
    const values: unknown[] = [];
    for (const c of cols) {
      if (c.name === "account_id") values.push(accountId);
      else if (c.pk > 0 && /INT/i.test(c.type)) continue;
      else if (c.name === "id" || c.pk > 0) values.push(`${accountId}-${table}-${c.name}`);
      else if (c.notnull && c.dflt_value === null) values.push(/INT|REAL|NUM/i.test(c.type) ? 1 : `${accountId}-${c.name}`);
      else continue;
      names.push(`"${c.name}"`);
    }
    await db.execute(
      `INSERT INTO "${table}" (${names.join(", ")}) VALUES (${names.map((_, i) => `$${i + 1}`).join(", ")})`,
      values,
    );
    seeded.push(table);
  }
  return seeded;
}

async function rowsOf(accountId: string): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const table of await accountTables()) {
    const n = await count(`SELECT COUNT(*) AS n FROM "${table}" WHERE account_id = $1`, [accountId]);
    if (n > 0) out[table] = n;
  }
  const n = await count("SELECT COUNT(*) AS n FROM accounts WHERE id = $1", [accountId]);
  if (n > 0) out.accounts = n;
  return out;
}

/** The account's files: a cached attachment, a thumbnail row, and both kinds of temporary copy. */
async function seedFiles(accountId: string): Promise<{ cached: string; copyDirs: string[] }> {
  const dataDir = peer().dataDir;
  const cacheDir = path.join(dataDir, "attachment_cache");
  fs.mkdirSync(cacheDir, { recursive: true });
  const cached = path.join(cacheDir, `${accountId}-file`);
  fs.writeFileSync(cached, "cached bytes");
  const attachmentId = `${accountId}-attachments-id`;
  const messageId = `${accountId}-messages-id`;
  await exec("UPDATE attachments SET message_id = $1, local_path = $2 WHERE id = $3", [
    messageId,
    `attachment_cache/${accountId}-file`,
    attachmentId,
  ]);
  await exec("INSERT INTO file_thumbs (attachment_id, data_url, created_at) VALUES ($1, 'data:image/png;base64,AA==', 1)", [attachmentId]);
  const copyDirs = [await attachmentCopyFolder(accountId, messageId, attachmentId), messageCopyFolder(accountId, messageId)];
  for (const dir of copyDirs) {
    fs.mkdirSync(path.join(copies, dir), { recursive: true });
    fs.writeFileSync(path.join(copies, dir, "invoice.pdf"), "copy");
  }
  localStorage.setItem(VIEW_ORDER_KEY_PREFIX + accountId, '["inbox"]');
  localStorage.setItem(ENABLED_VIEWS_KEY_PREFIX + accountId, '["sent"]');
  const seen = JSON.parse(localStorage.getItem(LAST_SEEN_KEY) ?? "{}") as Record<string, number>;
  localStorage.setItem(LAST_SEEN_KEY, JSON.stringify({ ...seen, [accountId]: 5 }));
  return { cached, copyDirs };
}

async function thumbCount(accountId: string): Promise<number> {
  return count("SELECT COUNT(*) AS n FROM file_thumbs WHERE attachment_id = $1", [`${accountId}-attachments-id`]);
}

async function storeFromDb(activeId: string): Promise<void> {
  useAccountStore.getState().setAccounts((await getAllAccounts()).map(toAccountSummary), activeId);
}

describe("the account list", () => {
  it("orders by position with unplaced accounts last, and a drop writes 1..N once keeping the active account", async () => {
    await addAccount("c", "c@x.se", 100);
    await addAccount("a", "a@x.se", 300, 2);
    await addAccount("b", "b@x.se", 200, 1);
    expect((await loadSettingsAccounts()).map((r) => r.id)).toEqual(["b", "a", "c"]);
    await storeFromDb("a");
    await commitAccountOrder(["c", "a", "b"]);
    const stored = await (await getDb()).select<{ id: string; sort_order: number }>("SELECT id, sort_order FROM accounts ORDER BY sort_order");
    expect(stored).toEqual([
      { id: "c", sort_order: 1 },
      { id: "a", sort_order: 2 },
      { id: "b", sort_order: 3 },
    ]);
    expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["c", "a", "b"]);
    expect(useAccountStore.getState().activeAccountId).toBe("a");
  });

  it.each([
    ["inbox", "year", true],
    ["year", "all", true],
    ["inbox", "all", true],
    ["all", "inbox", false],
    ["year", "inbox", false],
    ["year", "year", false],
  ] as const)("a scope change from %s to %s is stored; the event only when it widens (%s)", async (from, to, fires) => {
    await addAccount("a", "a@x.se", 100, 0, from);
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("dariv-scope-changed", listener);
    try {
      await changeSyncScope("a", to, from);
    } finally {
      window.removeEventListener("dariv-scope-changed", listener);
    }
    expect((await loadSettingsAccounts())[0]?.scope).toBe(to);
    expect(seen).toEqual(fires ? [{ accountId: "a", scope: to, prevScope: from }] : []);
  });
});

describe("removing an account", () => {
  const log = captureConsole();

  it("leaves no row, thumbnail, file or stored key of it, and keeps the other account whole", async () => {
    await addAccount("gone", "gone@x.se", 100, 1);
    await addAccount("kept", "kept@x.se", 200, 2);
    const seeded = await seedEveryTable("gone");
    await seedEveryTable("kept");
    // The ones the dialog names are among them.
    expect(seeded).toEqual(expect.arrayContaining(["messages", "threads", "labels", "attachments", "calendars", "local_drafts"]));
    const gone = await seedFiles("gone");
    const kept = await seedFiles("kept");
    await storeFromDb("gone");
    const deleted: unknown[] = [];
    const onDeleted = (e: Event) => deleted.push((e as CustomEvent).detail);
    window.addEventListener("dariv-account-deleted", onDeleted);

    const result = await removeEmailAccount("gone").finally(() => window.removeEventListener("dariv-account-deleted", onDeleted));

    expect(await rowsOf("gone")).toEqual({});
    expect(Object.keys(await rowsOf("kept")).sort()).toEqual([...seeded, "accounts"].sort());
    expect(result.rowsDeleted).toBe(seeded.length);
    expect(result.tablesCleared).toHaveLength(seeded.length);
    expect(result.tablesCleared).toContain("messages (1)");
    expect(await thumbCount("gone")).toBe(0);
    expect(await thumbCount("kept")).toBe(1);
    expect(fs.existsSync(gone.cached)).toBe(false);
    expect(fs.existsSync(kept.cached)).toBe(true);
    for (const dir of gone.copyDirs) expect(fs.existsSync(path.join(copies, dir))).toBe(false);
    for (const dir of kept.copyDirs) expect(fs.existsSync(path.join(copies, dir, "invoice.pdf"))).toBe(true);
    expect(localStorage.getItem(VIEW_ORDER_KEY_PREFIX + "gone")).toBeNull();
    expect(localStorage.getItem(ENABLED_VIEWS_KEY_PREFIX + "gone")).toBeNull();
    expect(localStorage.getItem(VIEW_ORDER_KEY_PREFIX + "kept")).toBe('["inbox"]');
    expect(JSON.parse(localStorage.getItem(LAST_SEEN_KEY) ?? "")).toEqual({ kept: 5 });
    // The active account was the removed one: the first remaining takes its place.
    expect(useAccountStore.getState().accounts.map((a) => a.id)).toEqual(["kept"]);
    expect(useAccountStore.getState().activeAccountId).toBe("kept");
    expect(deleted).toEqual([{ accountId: "gone" }]);
    // Sync resumes on its timer, without a pass at once.
    expect(timers).toEqual([TICK_DELAY_MS]);
  });

  it("of the last account leaves background sync stopped", async () => {
    await addAccount("only", "only@x.se", 100);
    await storeFromDb("only");
    await removeEmailAccount("only");
    expect(useAccountStore.getState().accounts).toEqual([]);
    expect(useAccountStore.getState().activeAccountId).toBeNull();
    expect(timers).toEqual([]);
  });

  it("that fails keeps the account and its rows, and sync runs again for every account", async () => {
    await addAccount("a", "a@x.se", 100, 1);
    await addAccount("b", "b@x.se", 200, 2);
    await seedEveryTable("a");
    await storeFromDb("a");
    // The database itself refuses, as a full disk or a locked file would.
    await exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    await expect(removeEmailAccount("a")).rejects.toThrow(/disk I\/O error/);

    expect((await rowsOf("a")).messages).toBe(1);
    expect(useAccountStore.getState().accounts.map((x) => x.id)).toEqual(["a", "b"]);
    expect(useAccountStore.getState().activeAccountId).toBe("a");
    expect(timers).toEqual([TICK_DELAY_MS]);
    // Both are on the restarted list: a scope change of either syncs it.
    for (const accountId of ["a", "b"]) {
      window.dispatchEvent(new CustomEvent("dariv-scope-changed", { detail: { accountId, scope: "all", prevScope: "inbox" } }));
    }
    await syncIdleForTests();
    expect(log.lines.filter((l) => l.includes("Scope changed for"))).toHaveLength(2);
  });
});
