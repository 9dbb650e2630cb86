// @vitest-environment node
/**
 * Google sign-in end to end: the add-account dialog and the re-authorisation run in headless
 * Chromium (its Web Crypto makes the proof key), their host calls go to `dariv-hostd` (loopback
 * listener, database, key), a second Chromium page plays the system browser, and the Gmail peer
 * plays Google's sign-in, token and Gmail endpoints. The first sync of the new account then runs
 * here, through the same host.
 */
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { contactIndexingIdle } from "../../core/data/messages";
import { prewarmForTests, resetDbForTests } from "../../core/db/database";
import { isEncryptedValue, resetCryptoForTests } from "../../core/settings/crypto";
import { setBridgeForTests } from "../../host";
import { resetSyncManagerForTests, syncAccount, syncIdleForTests } from "../../sync/syncManager";
import { migratedDataDir } from "../../testing/dbPeers";
import { useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { captureConsole } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { serveBundle, type ServedPage } from "../../testing/loopbackPage";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import { headingInNewTab } from "../../testing/oauthPeer";
import { connectChromium } from "../../testing/sharedChromium";

const hostd = hostdPath();
const CLIENT_ID = "dariv-google-app";
const CLIENT_SECRET = "google-secret";
const ORIGIN_SETTINGS = ["VITE_GOOGLE_API_ORIGIN", "VITE_GOOGLE_OAUTH_ORIGIN", "VITE_GOOGLE_ACCOUNTS_ORIGIN", "VITE_GOOGLE_MYACCOUNT_ORIGIN"];
const SCOPES = [
  "gmail.readonly",
  "gmail.modify",
  "gmail.send",
  "gmail.labels",
  "gmail.settings.basic",
  "userinfo.email",
  "userinfo.profile",
  "calendar.readonly",
  "calendar.events",
].map((s) => `https://www.googleapis.com/auth/${s}`);

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });
captureConsole();
const gmail = useGmailPeer();

describe.skipIf(!hasChromium || !hostd)("Google sign-in through dariv-hostd and headless Chromium", () => {
  let served: ServedPage;
  let browser: Browser;
  let page: Page;
  let host: HostdBridge | undefined;
  let dataDir: string;
  let landings: Array<Promise<string | null>> = [];
  let hostCalls: string[] = [];
  /** Rewrites the state the loopback listener hands back, as a confused or hostile host might. */
  let forgeState = false;
  const pageErrors: string[] = [];

  async function relay(name: string, argsJson: string): Promise<unknown> {
    if (!host) throw new Error("no host");
    hostCalls.push(name);
    if (name === "plugin:opener|open_url") {
      landings.push(headingInNewTab(browser, (JSON.parse(argsJson) as { url: string }).url));
      return null;
    }
    const result = await host.invoke(name, argsJson);
    if (name === "oauth_wait_result" && forgeState) return { ...(result as object), state: "forged" };
    return result;
  }

  beforeAll(async () => {
    // Build settings of the bundle: Google's origins and the product's registration.
    for (const name of ORIGIN_SETTINGS) process.env[name] = gmail().origin;
    process.env.VITE_GOOGLE_CLIENT_ID = CLIENT_ID;
    process.env.VITE_GOOGLE_CLIENT_SECRET = CLIENT_SECRET;
    let bundle: PageBundle;
    try {
      bundle = await bundlePage(new URL("./GoogleSignIn.browserPage.tsx", import.meta.url), "googleSignInPageBundle");
    } finally {
      for (const name of [...ORIGIN_SETTINGS, "VITE_GOOGLE_CLIENT_ID", "VITE_GOOGLE_CLIENT_SECRET"]) delete process.env[name];
    }
    served = await serveBundle(bundle);
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 900, height: 760 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.exposeFunction("__host", relay);
  });

  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    landings = [];
    hostCalls = [];
    forgeState = false;
    gmail().auth.identity = { ...gmail().auth.identity, email: gmail().email };
    dataDir = await migratedDataDir();
    host = new HostdBridge(hostd as string, dataDir);
    // The test's own reads and the first sync go to the same host as the page's calls.
    setBridgeForTests(host);
    resetDbForTests();
    resetCryptoForTests();
    resetSyncManagerForTests();
    await page.goto(served.url);
    await page.waitForFunction(() => window.googlePage !== undefined);
  });

  afterEach(async () => {
    await Promise.allSettled(landings);
    await page.evaluate(() => window.addAccountPage.close()).catch(() => undefined);
    await syncIdleForTests();
    await contactIndexingIdle();
    await prewarmForTests();
    await host?.close();
    host = undefined;
    vi.unstubAllEnvs();
    expect(pageErrors.splice(0)).toEqual([]);
  });

  /** The account row as stored, secrets as they lie in the file. */
  function rawRow(email: string): Record<string, unknown> | undefined {
    const db = new Database(path.join(dataDir, "dariv.db"), { readonly: true });
    try {
      return db.prepare("SELECT * FROM accounts WHERE email = ?").get(email) as Record<string, unknown> | undefined;
    } finally {
      db.close();
    }
  }

  it("runs the RFC 7636 example through Chromium's digest, and makes 43-character verifiers and states", async () => {
    expect(await page.evaluate(() => window.googlePage.challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"))).toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
    const made = await page.evaluate(() => [window.googlePage.fresh(), window.googlePage.fresh()]);
    for (const { verifier, state } of made) {
      expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    }
    expect(new Set(made.flatMap((m) => [m.verifier, m.state])).size).toBe(4);
  });

  it("adds a Gmail account through the dialog, whose first sync stores the peer's inbox", async () => {
    const inbox = gmail().addThreads(3, 2, ["INBOX", "UNREAD"]);
    gmail().addThreads(2, 1, ["Label_old"]);
    await page.evaluate(() => window.addAccountPage.open({}));
    await page.getByRole("button", { name: /^Google \(Gmail\)/ }).click();
    await page.getByRole("button", { name: "Sign in with Google" }).click();
    const picker = page.getByRole("dialog", { name: "Choose how Dariv should sync locally" });
    await picker.waitFor({ timeout: 60_000 });
    expect(await landings[0]).toBe("Account Connected!");

    const authorize = gmail().auth.authorizeRequests.at(-1) as URLSearchParams;
    expect([...authorize.keys()]).toEqual(["client_id", "redirect_uri", "response_type", "scope", "code_challenge", "code_challenge_method", "access_type", "prompt", "state"]);
    expect(Object.fromEntries(authorize)).toMatchObject({ client_id: CLIENT_ID, response_type: "code", scope: SCOPES.join(" "), code_challenge_method: "S256", access_type: "offline", prompt: "consent" });
    expect(authorize.get("redirect_uri")).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    // The wait for the redirect was asked for before the browser got the address.
    expect(hostCalls.indexOf("oauth_wait_result")).toBeLessThan(hostCalls.indexOf("plugin:opener|open_url"));
    // The peer accepted the verifier against the challenge Chromium made, so the exchange went through.
    const [exchange] = gmail().auth.grants("authorization_code");
    expect([...(exchange as URLSearchParams).keys()]).toEqual(["code", "client_id", "redirect_uri", "grant_type", "code_verifier", "client_secret"]);
    expect(exchange?.get("redirect_uri")).toBe(authorize.get("redirect_uri"));
    expect(hostCalls).not.toContain("oauth_exchange_token");

    await page.getByRole("button", { name: "Continue" }).click();
    await expect.poll(() => page.evaluate(() => window.addAccountPage.calls), { timeout: 20_000 }).toEqual(["success"]);
    const row = rawRow(gmail().email);
    expect(row).toMatchObject({ provider: "gmail_api", local_sync_scope: "inbox" });
    expect([isEncryptedValue(String(row?.access_token)), isEncryptedValue(String(row?.refresh_token))]).toEqual([true, true]);

    await syncAccount(String(row?.id));
    const db = new Database(path.join(dataDir, "dariv.db"), { readonly: true });
    try {
      const threads = db.prepare("SELECT id FROM threads WHERE account_id = ? ORDER BY id").all(row?.id) as Array<{ id: string }>;
      expect(threads.map((t) => t.id)).toEqual([...inbox].sort());
      expect(db.prepare("SELECT COUNT(*) AS n FROM messages WHERE account_id = ?").get(row?.id)).toEqual({ n: 6 });
      expect((db.prepare("SELECT history_id FROM accounts WHERE id = ?").get(row?.id) as { history_id: string }).history_id).toBe(gmail().currentHistoryId);
    } finally {
      db.close();
    }
  });

  it("refuses a redirect whose state is not the one sent, before any token request", async () => {
    forgeState = true;
    const result = await page.evaluate((id) => window.googlePage.signIn(id, "s"), CLIENT_ID);
    expect(result).toEqual({ error: "OAuth state mismatch — possible CSRF attack. Please try again." });
    expect(gmail().auth.tokenRequests).toEqual([]);
  });

  it("refuses to start without a client secret, before any loopback server is bound", async () => {
    for (const secret of ["", null]) {
      const result = await page.evaluate(([id, s]) => window.googlePage.signIn(id as string, s), [CLIENT_ID, secret] as const);
      expect(result).toEqual({ error: "Client Secret is not configured. Go to Settings → Google API to add it." });
    }
    expect(hostCalls).toEqual([]);
  });

  it("re-authorises only the expected address, needs a refresh token, and then replaces tokens, client and provider", async () => {
    const tokens = gmail().auth.newTokens();
    await insertAccount({ id: "g1", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 1 });
    const before = rawRow(gmail().email);
    await page.evaluate(() => window.googlePage.hold("g1"));
    const reauthorize = () => page.evaluate(() => window.googlePage.reauthorize("g1", "Me@Gmail.test"));

    gmail().auth.identity = { ...gmail().auth.identity, email: "other@gmail.test" };
    expect(await reauthorize()).toBe("Signed in as other@gmail.test, but expected Me@Gmail.test. Please sign in with the correct account.");
    gmail().auth.identity = { ...gmail().auth.identity, email: " ME@gmail.test " };
    gmail().auth.withholdRefreshToken = true;
    expect(await reauthorize()).toBe(
      `Google did not return a refresh token. Please revoke app access at ${gmail().origin}/permissions and try again.`,
    );
    expect(rawRow(gmail().email)).toEqual(before);
    expect(await page.evaluate(() => window.googlePage.replaced("g1"))).toEqual({ client: false, provider: false });

    gmail().auth.withholdRefreshToken = false;
    expect(await reauthorize()).toBe("ok");
    const after = rawRow(gmail().email) as Record<string, unknown>;
    expect([isEncryptedValue(String(after.access_token)), isEncryptedValue(String(after.refresh_token))]).toEqual([true, true]);
    expect([after.access_token === before?.access_token, after.refresh_token === before?.refresh_token]).toEqual([false, false]);
    expect(Number(after.token_expires_at)).toBeGreaterThan(Date.now() / 1000 + 3000);
    expect(after.oauth_client_id).toBe(before?.oauth_client_id);
    expect(await page.evaluate(() => window.googlePage.replaced("g1"))).toEqual({ client: true, provider: true });
    expect(gmail().auth.authorizeRequests.at(-1)?.get("client_id")).toBe(CLIENT_ID);
  });
});
