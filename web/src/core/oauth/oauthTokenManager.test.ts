import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { getAccount, insertOAuthImapAccount, type DbAccount } from "../accounts/accounts";
import { getDb } from "../db/database";
import type { TokenExchangeResult } from "./oauthFlow";
import { oauthProviders } from "./oauthProviders";
import { ensureFreshToken, isReconsentError, ReauthRequiredError, resetTokenRefreshesForTests } from "./oauthTokenManager";

const host = useSqliteHost({ migrated: true });
const log = captureConsole();

// A whole second, so "expires in exactly 300 s" is exact.
const NOW_S = 1_750_000_000;

const answer = (over: Partial<TokenExchangeResult> = {}): TokenExchangeResult => ({
  access_token: "at-new",
  refresh_token: null,
  expires_in: 3600,
  token_type: "Bearer",
  scope: null,
  id_token: null,
  ...over,
});

// The refresh command is the provider's token endpoint seen through the host; everything else
// (the database, the secret wrapping) is the stand-in host on a real SQLite file.
let onRefresh: (args: Record<string, unknown>) => unknown;
let refreshCalls: Array<Record<string, unknown>>;
let errors: string[];

beforeEach(() => {
  resetTokenRefreshesForTests();
  const inner = host();
  refreshCalls = [];
  onRefresh = () => answer();
  setBridgeForTests({
    invoke: async (name, argsJson) => {
      if (name !== "oauth_refresh_token") return inner.invoke(name, argsJson);
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      refreshCalls.push(args);
      return onRefresh(args);
    },
    onEvent: () => undefined,
  });
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    errors.push(args.map(String).join(" "));
  });
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW_S * 1000);
});

afterEach(() => {
  vi.useRealTimers();
});

async function oauthAccount(expiresIn = 0, id = "o1"): Promise<DbAccount> {
  await insertOAuthImapAccount({
    id,
    email: `${id}@x.se`,
    accessToken: "at-old",
    refreshToken: "rt-0",
    tokenExpiresAt: NOW_S + expiresIn,
    provider: "office365_api",
    oauthProvider: "microsoft",
    oauthClientId: "cid",
    oauthClientSecret: "",
  });
  return (await getAccount(id)) as DbAccount;
}

async function stored(id = "o1") {
  const row = (await getAccount(id)) as DbAccount;
  return { access: row.access_token, refresh: row.refresh_token, expires: row.token_expires_at, flagged: row.needs_reauth };
}

describe("ensureFreshToken", () => {
  it.each<[string, number | null, boolean]>([
    ["expires in exactly 300 s is refreshed", 300, true],
    ["expires in 301 s is returned unchanged", 301, false],
    ["has already expired is refreshed", -10, true],
    ["has no expiry is refreshed", null, true],
  ])("a token that %s", async (_label, expiresIn, refreshed) => {
    const row = await oauthAccount(expiresIn ?? 0);
    if (expiresIn === null) row.token_expires_at = null;
    const before = { ...row };

    const token = await ensureFreshToken(row);

    if (!refreshed) {
      expect(token).toBe("at-old");
      expect(refreshCalls).toEqual([]);
      expect(row).toEqual(before);
      return;
    }
    expect(token).toBe("at-new");
    expect(refreshCalls).toEqual([
      { tokenUrl: oauthProviders.microsoft.tokenUrl, refreshToken: "rt-0", clientId: "cid", clientSecret: null, scope: null },
    ]);
    expect(row).toMatchObject({ access_token: "at-new", token_expires_at: NOW_S + 3600, refresh_token: "rt-0" });
    // Without a new refresh token in the answer the account keeps the one it has.
    expect(await stored()).toEqual({ access: "at-new", refresh: "rt-0", expires: NOW_S + 3600, flagged: 0 });
  });

  it("sends a stored client secret and stores a rotated refresh token with the access token", async () => {
    const row = await oauthAccount();
    row.oauth_client_secret = "s3";
    onRefresh = () => answer({ refresh_token: "rt-1", expires_in: 60 });
    await ensureFreshToken(row);
    expect(refreshCalls[0]).toMatchObject({ clientSecret: "s3", refreshToken: "rt-0" });
    expect(row).toMatchObject({ access_token: "at-new", refresh_token: "rt-1", token_expires_at: NOW_S + 60 });
    expect(await stored()).toEqual({ access: "at-new", refresh: "rt-1", expires: NOW_S + 60, flagged: 0 });
  });

  it.each<[string, Partial<DbAccount>, string]>([
    ["a password account without an access token", { auth_method: "password", access_token: null, imap_password: "pw" }, "pw"],
    ["a password account without any secret", { auth_method: "password", access_token: null, imap_password: null }, ""],
    ["an empty access token, which still counts", { auth_method: "password", access_token: "", imap_password: "pw" }, ""],
    ["an oauth2 account without a provider", { oauth_provider: "", imap_password: null }, "at-old"],
  ])("answers %s without a refresh", async (_label, over, expected) => {
    const row = { ...(await oauthAccount()), ...over };
    expect(await ensureFreshToken(row)).toBe(expected);
    expect(refreshCalls).toEqual([]);
  });

  it.each<[string, Partial<DbAccount>, string]>([
    ["no access token", { access_token: null }, "OAuth account o1@x.se has no access token"],
    ["no refresh token", { refresh_token: null }, "OAuth account o1@x.se has no refresh token"],
    ["no client id", { oauth_client_id: null }, "OAuth account o1@x.se has no client ID"],
    ["an unknown provider", { oauth_provider: "google" }, "Unknown OAuth provider: google"],
  ])("refuses an account with %s", async (_label, over, expected) => {
    const row = { ...(await oauthAccount()), ...over };
    await expect(ensureFreshToken(row)).rejects.toThrow(new Error(expected));
    expect(refreshCalls).toEqual([]);
  });

  it("flags the account on a re-consent refusal and throws ReauthRequiredError", async () => {
    const row = await oauthAccount();
    const refusal = `Token refresh failed: {"error":"invalid_grant","error_description":"AADSTS70008: ${"x".repeat(2500)}"}`;
    onRefresh = () => Promise.reject(refusal);

    const error = await ensureFreshToken(row).catch((e: unknown) => e);

    expect(error).toBeInstanceOf(ReauthRequiredError);
    expect(error).toMatchObject({
      name: "ReauthRequiredError",
      accountId: "o1",
      accountEmail: "o1@x.se",
      reason: refusal,
      message: `Account o1@x.se needs re-authentication: ${refusal}`,
    });
    expect(errors).toEqual([`[oauthTokenManager] Refresh token invalid for o1@x.se — flagging for re-auth: ${refusal}`]);
    const db = await getDb();
    const [flag] = await db.select<{ needs_reauth: number; last_sync_error: string }>(
      "SELECT needs_reauth, last_sync_error FROM accounts WHERE id = 'o1'",
    );
    expect(flag?.needs_reauth).toBe(1);
    expect(flag?.last_sync_error).toBe(refusal.slice(0, 2000));
    // The stale token stays as it was.
    expect(row.access_token).toBe("at-old");
    expect((await stored()).access).toBe("at-old");
  });

  it("still throws ReauthRequiredError when the flag cannot be written", async () => {
    const row = await oauthAccount();
    onRefresh = () => Promise.reject('Token refresh failed: {"error":"unauthorized_client"}');
    host().before("db_execute_batch", (args) => {
      const [first] = args.statements as Array<{ sql: string }>;
      if (first?.sql.includes("needs_reauth = 1")) throw "SQL error: disk I/O error — UPDATE accounts";
    });

    await expect(ensureFreshToken(row)).rejects.toBeInstanceOf(ReauthRequiredError);
    expect(log.lines).toContain("[oauthTokenManager] Failed to persist reauth flag: SQL error: disk I/O error — UPDATE accounts");
    expect((await stored()).flagged).toBe(0);
  });

  it.each([
    ['Token refresh failed: {"error":"invalid_request","error_description":"missing client_id"}'],
    ["Token refresh request failed: Couldn't connect to server"],
    ["Token refresh request failed: Timeout was reached (timed out)"],
    ['Token refresh failed: {"error":"temporarily_unavailable"}'],
  ])("passes %s on unchanged and leaves the account unflagged", async (refusal) => {
    const row = await oauthAccount();
    onRefresh = () => Promise.reject(refusal);
    await expect(ensureFreshToken(row)).rejects.toBe(refusal);
    expect(errors).toEqual([]);
    expect((await stored()).flagged).toBe(0);
  });

  it("refreshes an expiring account once for callers that ask at the same time", async () => {
    const rows = [await oauthAccount(), await getAccount("o1"), await getAccount("o1")];
    let release: () => void = () => undefined;
    onRefresh = () => new Promise((resolve) => (release = () => resolve(answer({ refresh_token: "rt-1" }))));

    const pending = rows.map((r) => ensureFreshToken(r as DbAccount));
    await vi.waitFor(() => expect(refreshCalls).toHaveLength(1));
    release();

    expect(await Promise.all(pending)).toEqual(["at-new", "at-new", "at-new"]);
    expect(refreshCalls).toHaveLength(1);
    for (const r of rows) expect(r).toMatchObject({ access_token: "at-new", refresh_token: "rt-1", token_expires_at: NOW_S + 3600 });

    // A row read before that refresh and used after it would spend the rotated-away token again.
    const stale = { ...(rows[0] as DbAccount), access_token: "at-old", refresh_token: "rt-0", token_expires_at: NOW_S };
    expect(await ensureFreshToken(stale)).toBe("at-new");
    expect(refreshCalls).toHaveLength(1);

    // Once that token nears its expiry too, the next refresh spends the rotated one.
    vi.setSystemTime((NOW_S + 3400) * 1000);
    onRefresh = () => answer({ access_token: "at-3" });
    expect(await ensureFreshToken((await getAccount("o1")) as DbAccount)).toBe("at-3");
    expect(refreshCalls.map((c) => c.refreshToken)).toEqual(["rt-0", "rt-1"]);
  });

  it("shares a refusal between waiting callers, flags once, and tries again on the next call", async () => {
    const rows = [await oauthAccount(), await getAccount("o1")];
    onRefresh = () => Promise.reject('Token refresh failed: {"error":"invalid_grant"}');
    const outcomes = await Promise.all(rows.map((r) => ensureFreshToken(r as DbAccount).catch((e: unknown) => e)));
    expect(outcomes[0]).toBeInstanceOf(ReauthRequiredError);
    expect(outcomes[1]).toBe(outcomes[0]);
    expect(refreshCalls).toHaveLength(1);
    expect(errors).toHaveLength(1);

    onRefresh = () => answer();
    expect(await ensureFreshToken(rows[0] as DbAccount)).toBe("at-new");
    expect(refreshCalls).toHaveLength(2);
  });

  it("keeps accounts apart", async () => {
    const [a, b] = [await oauthAccount(0, "a"), await oauthAccount(0, "b")];
    onRefresh = (args) => answer({ access_token: `new-for-${String(args.refreshToken)}` });
    await Promise.all([ensureFreshToken(a), ensureFreshToken(b)]);
    expect(refreshCalls).toHaveLength(2);
  });
});

describe("isReconsentError", () => {
  it.each<[string, boolean]>([
    ['{"error":"invalid_grant"}', true],
    ["AADSTS65001: The user or administrator has not consented", true],
    ["aadsts700082: The refresh token has expired due to inactivity", true],
    ["AADSTS50173 AADSTS50076 AADSTS700003 AADSTS70008", true],
    ["CONSENT_REQUIRED", true],
    ["interaction_required", true],
    ["unauthorized_client: the client is disabled", true],
    ['{"error":"invalid_request","error_description":"The provided value for scope is not valid"}', true],
    ['{"error":"invalid_request","error_description":"AADSTS900144: missing client_id"}', false],
    ["Token refresh request failed: Couldn't resolve host name", false],
    ["Token refresh failed: 503 Service Unavailable", false],
    ["", false],
  ])("%j → %s", (text, expected) => {
    expect(isReconsentError(text)).toBe(expected);
  });
});
