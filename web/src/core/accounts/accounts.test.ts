import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { runMigrations } from "../db/runMigrations";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import { decryptValue, isEncryptedValue } from "../settings/crypto";
import {
  clearAccountReauthFlag,
  deleteAccount,
  deleteAccountCascade,
  getAccount,
  getAccountByEmail,
  getAllAccounts,
  getGraphBackfillState,
  insertAccount,
  insertCalDavAccount,
  insertImapAccount,
  insertOAuthImapAccount,
  markAccountNeedsReauth,
  parseSyncScope,
  recordSyncError,
  reorderAccounts,
  setAccountSyncScope,
  setGraphBackfillState,
  updateAccountAllTokens,
  updateAccountCalDav,
  updateAccountSyncState,
  updateAccountTokens,
} from "./accounts";

const host = useSqliteHost();
const log = captureConsole();

async function rawRow(id: string): Promise<Record<string, unknown>> {
  const db = await getDb();
  return (await db.select<Record<string, unknown>>("SELECT * FROM accounts WHERE id = $1", [id]))[0] ?? {};
}

async function exec(sql: string, params: unknown[] = []): Promise<void> {
  await batchExecute([{ sql, params }]);
}

const imap = {
  id: "i1",
  email: "me@imap.test",
  displayName: "Me",
  imapHost: "imap.test",
  imapPort: 993,
  imapSecurity: "tls",
  smtpHost: "smtp.test",
  smtpPort: 587,
  smtpSecurity: "starttls",
  authMethod: "password",
  password: "imap-pw",
};

describe("account data", () => {
  it("inserts each kind of account with its credentials sealed, and reads them back decrypted", async () => {
    await runMigrations();
    await insertImapAccount({ ...imap, smtpPassword: "", imapUsername: "", acceptInvalidCerts: true });
    await insertOAuthImapAccount({
      id: "o1",
      email: "me@o365.test",
      accessToken: "at",
      refreshToken: "rt",
      tokenExpiresAt: 1900000000,
      provider: "office365_api",
      oauthProvider: "microsoft",
      oauthClientId: "cid",
      oauthClientSecret: "cs",
    });
    await insertAccount({ id: "g1", email: "me@gmail.test", accessToken: "", refreshToken: "r", provider: "gmail_api", authMethod: "oauth" });
    await insertCalDavAccount({ id: "c1", email: "cal@dav.test", caldavUrl: "https://dav.test", caldavUsername: "u", caldavPassword: "dav-pw" });

    const i1 = await rawRow("i1");
    expect(i1).toMatchObject({ provider: "imap", access_token: null, smtp_password: null, imap_username: null, accept_invalid_certs: 1 });
    expect(isEncryptedValue(String(i1.imap_password))).toBe(true);
    const o1 = await rawRow("o1");
    expect(o1).toMatchObject({ auth_method: "oauth2", imap_password: null, provider: "office365_api", accept_invalid_certs: 0 });
    expect([o1.access_token, o1.refresh_token, o1.oauth_client_secret].every((v) => isEncryptedValue(String(v)))).toBe(true);
    // An empty token is sealed as such, not left out.
    expect(isEncryptedValue(String((await rawRow("g1")).access_token))).toBe(true);
    expect(await rawRow("c1")).toMatchObject({ provider: "caldav", calendar_provider: "caldav", avatar_url: null });

    expect(await getAccount("i1")).toMatchObject({ imap_password: "imap-pw", smtp_password: null });
    expect(await getAccount("o1")).toMatchObject({ access_token: "at", refresh_token: "rt", oauth_client_secret: "cs" });
    expect(await getAccount("g1")).toMatchObject({ access_token: "", refresh_token: "r", auth_method: "oauth" });
    expect(await getAccount("c1")).toMatchObject({ caldav_password: "dav-pw" });
    expect(await getAccount("nope")).toBeNull();
  });

  it("matches e-mail addresses exactly and refuses a second account with the same one", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    expect((await getAccountByEmail("me@imap.test"))?.id).toBe("i1");
    expect(await getAccountByEmail("Me@imap.test")).toBeNull();
    await expect(insertImapAccount({ ...imap, id: "i2" })).rejects.toMatch(/UNIQUE constraint failed: accounts.email/);
  });

  it("passes plain credentials through, seals them in place, and keeps undecryptable ones with a warning", async () => {
    await runMigrations();
    const foreign = "AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAAAA";
    await exec("INSERT INTO accounts (id, email, access_token, refresh_token) VALUES ('p', 'p@x.test', 'plain-token', $1)", [foreign]);

    const read = await getAccount("p");
    expect(read).toMatchObject({ access_token: "plain-token", refresh_token: foreign });
    expect(log.lines.filter((l) => l.startsWith("Failed to decrypt refresh token, using raw value:"))).toHaveLength(1);

    const stored = await rawRow("p");
    expect(isEncryptedValue(String(stored.access_token))).toBe(true);
    expect(await decryptValue(String(stored.access_token))).toBe("plain-token");
    expect(stored.refresh_token).toBe(foreign);
    expect((await getAccount("p"))?.access_token).toBe("plain-token");
  });

  it("lists placed accounts first by place, then unplaced ones by creation time", async () => {
    await runMigrations();
    for (const [id, order, created] of [
      ["late0", 0, 300],
      ["five", 5, 100],
      ["early0", 0, 200],
      ["one", 1, 400],
    ] as const) {
      await exec("INSERT INTO accounts (id, email, sort_order, created_at) VALUES ($1, $2, $3, $4)", [id, `${id}@x.test`, order, created]);
    }
    expect((await getAllAccounts()).map((a) => a.id)).toEqual(["one", "five", "early0", "late0"]);
    await reorderAccounts(["late0", "one"]);
    expect((await getAllAccounts()).map((a) => a.id)).toEqual(["late0", "one", "five", "early0"]);
  });

  it("falls back to creation order on a database without sort_order", async () => {
    await exec("CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT, created_at INTEGER, access_token TEXT)");
    await exec("INSERT INTO accounts VALUES ('b', 'b@x', 2, NULL), ('a', 'a@x', 1, NULL)");
    expect((await getAllAccounts()).map((a) => a.id)).toEqual(["a", "b"]);
  });

  it("writes the whole new order in one batch", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await insertImapAccount({ ...imap, id: "i2", email: "two@imap.test" });
    const before = host().count("db_execute_batch");
    await reorderAccounts(["i2", "i1"]);
    expect(host().count("db_execute_batch")).toBe(before + 1);
    expect([(await rawRow("i2")).sort_order, (await rawRow("i1")).sort_order]).toEqual([1, 2]);
  });

  it("updates tokens, sync state, scope and CalDAV settings", async () => {
    await runMigrations();
    await insertOAuthImapAccount({
      id: "o1",
      email: "o@x.test",
      accessToken: "a0",
      refreshToken: "r0",
      tokenExpiresAt: 1,
      oauthProvider: "google",
      oauthClientId: "client-0",
    });
    await updateAccountTokens("o1", "a1", 100);
    expect(await getAccount("o1")).toMatchObject({ access_token: "a1", refresh_token: "r0", token_expires_at: 100 });
    await updateAccountAllTokens("o1", "a2", "r2", 200);
    expect(await getAccount("o1")).toMatchObject({ access_token: "a2", refresh_token: "r2", oauth_client_id: "client-0" });
    await updateAccountAllTokens("o1", "a3", "r3", 300, "client-1");
    expect((await getAccount("o1"))?.oauth_client_id).toBe("client-1");
    expect(isEncryptedValue(String((await rawRow("o1")).refresh_token))).toBe(true);

    await updateAccountSyncState("o1", "hist-9");
    expect((await rawRow("o1")).history_id).toBe("hist-9");
    expect((await rawRow("o1")).last_sync_at).toBeGreaterThan(0);
    await setAccountSyncScope("o1", "year");
    expect(parseSyncScope(String((await rawRow("o1")).local_sync_scope))).toBe("year");

    await updateAccountCalDav("o1", { caldavUrl: "https://d", caldavUsername: "u", caldavPassword: "p", calendarProvider: "caldav" });
    expect(await getAccount("o1")).toMatchObject({ caldav_password: "p", caldav_principal_url: null, calendar_provider: "caldav" });
    expect(isEncryptedValue(String((await rawRow("o1")).caldav_password))).toBe(true);
  });

  it.each<[string | null, string]>([
    [null, "inbox"],
    ["", "inbox"],
    ["Year", "inbox"],
    ["week", "inbox"],
    ["year", "year"],
    ["all", "all"],
  ])("parseSyncScope(%j) is %s", (stored, expected) => {
    expect(parseSyncScope(stored)).toBe(expected);
  });

  it("marks and clears re-consent, cutting the message at 2,000 characters", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await markAccountNeedsReauth("i1", "x".repeat(1999) + "😀" + "y".repeat(3000));
    const marked = await rawRow("i1");
    expect(marked.needs_reauth).toBe(1);
    expect(Array.from(String(marked.last_sync_error))).toHaveLength(2000);
    expect(String(marked.last_sync_error).endsWith("😀")).toBe(true);
    await clearAccountReauthFlag("i1");
    expect(await rawRow("i1")).toMatchObject({ needs_reauth: 0, last_sync_error: null, last_sync_error_at: null });
    await recordSyncError("i1", "timed out");
    expect((await rawRow("i1")).last_sync_error).toBe("timed out");
    host().failNext("db_execute_batch", "SQL error: disk full — UPDATE");
    await expect(recordSyncError("i1", "again")).resolves.toBeUndefined();
  });

  it("adds missing columns before writing to an old accounts table", async () => {
    await exec("CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT, avatar_url TEXT, access_token TEXT, refresh_token TEXT, token_expires_at INTEGER, updated_at INTEGER)");
    await insertAccount({ id: "g", email: "g@x.test", provider: "gmail_api" });
    await markAccountNeedsReauth("g", "consent");
    await setAccountSyncScope("g", "all");
    await setGraphBackfillState("g", { inbox: "https://next" });
    expect(await rawRow("g")).toMatchObject({ provider: "gmail_api", needs_reauth: 1, local_sync_scope: "all" });
    expect(await getGraphBackfillState("g")).toEqual({ inbox: "https://next" });
  });

  it.each<[string, string | null, Record<string, string>]>([
    ["unset", null, {}],
    ["a list", '["a"]', {}],
    ["broken JSON", "{", {}],
    ["a number entry beside a text one", '{"a":1,"b":"next"}', { b: "next" }],
  ])("getGraphBackfillState of %s", async (_label, stored, expected) => {
    await runMigrations();
    await exec("INSERT INTO accounts (id, email, graph_backfill_state) VALUES ('g', 'g@x', $1)", [stored]);
    expect(await getGraphBackfillState("g")).toEqual(expected);
  });
});

describe("deleting an account", () => {
  it("deleteAccount removes only the account row", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await exec("INSERT INTO labels (id, account_id, name, type) VALUES ('l', 'i1', 'L', 'user')");
    await deleteAccount("i1");
    expect(await getAccount("i1")).toBeNull();
    expect(await (await getDb()).select("SELECT id FROM labels")).toEqual([{ id: "l" }]);
  });

  it("removes every row of the account in one batch, counts them, and keeps other accounts' rows", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await insertImapAccount({ ...imap, id: "other", email: "other@imap.test" });
    await exec(`INSERT INTO threads (id, account_id, last_message_at) VALUES ('t1', 'i1', 1), ('t2', 'i1', 2), ('t3', 'other', 3)`);
    await exec(`INSERT INTO messages (id, account_id, thread_id, date, subject) VALUES ('m1', 'i1', 't1', 1, 'Gone'), ('m3', 'other', 't3', 3, 'Kept')`);
    await exec(`INSERT INTO labels (id, account_id, name, type) VALUES ('INBOX', 'i1', 'Inbox', 'system')`);
    await exec(`INSERT INTO contact_photos (email, photo_url) VALUES ('x@y', NULL)`);
    const cacheDir = path.join(host().dataDir, "attachment_cache");
    fs.mkdirSync(cacheDir);
    fs.writeFileSync(path.join(cacheDir, "a1"), "bytes");
    fs.writeFileSync(path.join(host().dataDir, "keep.txt"), "not a cache file");
    await exec(
      `INSERT INTO attachments (id, message_id, account_id, local_path) VALUES
         ('a1', 'm1', 'i1', 'attachment_cache/a1'), ('a2', 'm1', 'i1', 'attachment_cache/../keep.txt')`,
    );
    const before = host().count("db_execute_batch");

    const result = await deleteAccountCascade("i1");

    expect(host().count("db_execute_batch")).toBe(before + 1);
    expect(result).toEqual({
      tablesCleared: ["labels (1)", "threads (2)", "messages (1)", "attachments (2)"],
      rowsDeleted: 6,
    });
    expect(log.lines).toContain(
      "[deleteAccountCascade] Account i1: removed 6 rows across 4 tables labels (1), threads (2), messages (1), attachments (2)",
    );
    const db = await getDb();
    expect(await db.select("SELECT id FROM accounts")).toEqual([{ id: "other" }]);
    expect(await db.select("SELECT id FROM threads")).toEqual([{ id: "t3" }]);
    expect(await db.select("SELECT COUNT(*) AS n FROM contact_photos")).toEqual([{ n: 1 }]);
    // The full-text index followed the deleted messages through its triggers.
    expect(await db.select(`SELECT rowid FROM messages_fts WHERE messages_fts MATCH '"Gone"'`)).toEqual([]);
    expect(fs.existsSync(path.join(cacheDir, "a1"))).toBe(false);
    expect(fs.existsSync(path.join(host().dataDir, "keep.txt"))).toBe(true);
  });

  it("covers a table whose name needs quoting, and an account with no other rows", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await insertImapAccount({ ...imap, id: "x", email: "x@imap.test" });
    await exec(`CREATE TABLE "odd ""name'" (account_id TEXT)`);
    await exec(`INSERT INTO "odd ""name'" VALUES ('i1')`);
    expect(await deleteAccountCascade("i1")).toEqual({ tablesCleared: [`odd "name' (1)`], rowsDeleted: 1 });
    expect(await deleteAccountCascade("x")).toEqual({ tablesCleared: [], rowsDeleted: 0 });
    expect(await getAllAccounts()).toEqual([]);
  });

  it("deletes nothing when the batch fails", async () => {
    await runMigrations();
    await insertImapAccount(imap);
    await exec(`INSERT INTO threads (id, account_id) VALUES ('t1', 'i1')`);
    host().failNext("db_execute_batch", "SQL error: database is locked — DELETE");
    await expect(deleteAccountCascade("i1")).rejects.toMatch(/database is locked/);
    expect(await getAccount("i1")).not.toBeNull();
  });
});
