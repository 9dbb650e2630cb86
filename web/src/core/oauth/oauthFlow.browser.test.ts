// @vitest-environment node
/**
 * The sign-in end to end: the real host (`dariv-hostd`) binds the loopback listener, exchanges
 * and refreshes tokens and fetches the user information; headless Chromium plays the system
 * browser; the authorisation server of testing/oauthPeer plays the provider.
 */
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium, type Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { prewarmForTests, resetDbForTests } from "../db/database";
import { resetCryptoForTests } from "../settings/crypto";
import { setBridgeForTests } from "../../host";
import { migratedTemplateFile } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { BrowserOpenerBridge, FakeAuthorizationServer } from "../../testing/oauthPeer";

// The sign-in modules are loaded only after the build settings point at the stand-in provider
// below; nothing imported above reaches them.
type Flow = typeof import("./oauthFlow");
type Providers = typeof import("./oauthProviders");
type TokenManager = typeof import("./oauthTokenManager");
type Reauth = typeof import("./reauth");
type Accounts = typeof import("../accounts/accounts");

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const hostd = hostdPath();
const ready = hostd !== null && fs.existsSync(CHROMIUM);
if (!ready) console.warn("dariv-hostd or Chromium missing: the browser sign-in test is skipped");

// A host process and a browser page per sign-in: slow on a loaded machine, never near the host's
// own 600 s wait.
vi.setConfig({ testTimeout: 90_000, hookTimeout: 90_000 });

describe.skipIf(!ready)("sign-in through dariv-hostd and headless Chromium", () => {
  const provider = new FakeAuthorizationServer();
  let browser: Browser;
  let template: string;
  let bridge: BrowserOpenerBridge;
  let flow: Flow;
  let providers: Providers;
  let tokenManager: TokenManager;
  let reauth: Reauth;
  let accounts: Accounts;

  beforeAll(async () => {
    await provider.listen();
    vi.stubEnv("VITE_YAHOO_LOGIN_ORIGIN", provider.origin);
    vi.stubEnv("VITE_MICROSOFT_LOGIN_ORIGIN", provider.origin);
    vi.stubEnv("VITE_MICROSOFT_CLIENT_ID", "current-app");
    vi.stubEnv("VITE_LEGACY_MICROSOFT_CLIENT_ID", "legacy-app");
    [flow, providers, tokenManager, reauth, accounts] = await Promise.all([
      import("./oauthFlow"),
      import("./oauthProviders"),
      import("./oauthTokenManager"),
      import("./reauth"),
      import("../accounts/accounts"),
    ]);
    // The schema is built once for the file; its migration lines are not what this test is about.
    const quiet = vi.spyOn(console, "log").mockImplementation(() => undefined);
    try {
      template = await migratedTemplateFile();
    } finally {
      quiet.mockRestore();
    }
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking",
        "--no-first-run", "--no-default-browser-check"],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await provider.close();
    vi.unstubAllEnvs();
  });

  beforeEach(() => {
    const dataDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-oauth-")), "data");
    fs.mkdirSync(dataDir);
    fs.copyFileSync(template, path.join(dataDir, "dariv.db"));
    bridge = new BrowserOpenerBridge(new HostdBridge(hostd as string, dataDir), browser);
    setBridgeForTests(bridge);
    resetDbForTests();
    resetCryptoForTests();
    tokenManager.resetTokenRefreshesForTests();
  });

  afterEach(async () => {
    await Promise.allSettled(bridge.visits);
    await prewarmForTests();
    await bridge.host.close();
  });

  const yahoo = () => providers.getOAuthProvider("yahoo") as NonNullable<ReturnType<Providers["getOAuthProvider"]>>;
  const lastAuthorize = () => provider.authorizeRequests.at(-1) as URLSearchParams;

  it("signs in with Yahoo: the browser follows the redirect to localhost and the host answers the tokens", async () => {
    const { tokens, userInfo } = await flow.runOAuthFlow(yahoo(), "yahoo-client", "yahoo-secret");

    const [port] = bridge.boundPorts;
    expect(lastAuthorize().get("redirect_uri")).toBe(`http://localhost:${port}`);
    const [landing] = await bridge.pages();
    expect(landing?.url).toMatch(new RegExp(`^http://localhost:${port}/\\?code=code-`));
    expect(landing?.h1).toBe("Account Connected!");

    // The token endpoint accepted the verifier, so the host sent the one whose challenge went out.
    const exchange = provider.grants("authorization_code").at(-1) as URLSearchParams;
    expect(Object.fromEntries(exchange)).toMatchObject({ client_id: "yahoo-client", client_secret: "yahoo-secret" });
    expect(exchange.has("scope")).toBe(false);
    expect(tokens).toMatchObject({ refresh_token: expect.stringMatching(/^rt-/), expires_in: 3600, token_type: "Bearer" });
    expect(userInfo).toEqual({ email: "ann@yahoo.test", name: "Ann", picture: "https://img.test/ann.png" });
    expect(bridge.host.calls.map((c) => c.name)).toContain("plugin:http|fetch");
  });

  it("names the port the host bound when 17248 is taken", async () => {
    const squatter = net.createServer();
    await new Promise<void>((resolve) => {
      // Another program may hold the port already; either way it is taken.
      squatter.once("error", () => resolve());
      squatter.listen(17248, "127.0.0.1", resolve);
    });
    try {
      const { userInfo } = await flow.runOAuthFlow(yahoo(), "yahoo-client");
      const [port] = bridge.boundPorts;
      expect(port).not.toBe(17248);
      expect(lastAuthorize().get("redirect_uri")).toBe(`http://localhost:${port}`);
      expect(userInfo.email).toBe("ann@yahoo.test");
    } finally {
      await new Promise((resolve) => squatter.close(resolve));
    }
  });

  it("keeps waiting after a stray redirect with another state, and the right one still signs in", async () => {
    bridge.before = (port) => [`http://localhost:${port}/?code=forged&state=not-ours`];
    const { userInfo } = await flow.runOAuthFlow(yahoo(), "yahoo-client");
    const [stray, landing] = await bridge.pages();
    expect(stray?.h1).toBe("Authentication failed");
    expect(landing?.h1).toBe("Account Connected!");
    expect(provider.grants("authorization_code").at(-1)?.get("code")).toMatch(/^code-/);
    expect(userInfo.email).toBe("ann@yahoo.test");
  });

  it("signs a flagged Microsoft account in again, then keeps its rotating refresh token through refreshes", async () => {
    provider.identity = { ...provider.identity, email: "A@x.se", name: "A" };
    await accounts.insertOAuthImapAccount({
      id: "acc",
      email: "a@x.se",
      accessToken: "at-old",
      refreshToken: "rt-old",
      tokenExpiresAt: 1,
      provider: "office365_api",
      oauthProvider: "microsoft",
      oauthClientId: "legacy-app",
    });
    await accounts.markAccountNeedsReauth("acc", "invalid_grant");

    await reauth.reauthAccount("acc");

    const authorize = lastAuthorize();
    expect(authorize.get("client_id")).toBe("current-app");
    expect(authorize.get("response_mode")).toBe("query");
    const exchange = provider.grants("authorization_code").at(-1) as URLSearchParams;
    expect(exchange.get("scope")).toBe(authorize.get("scope"));
    let row = (await accounts.getAccount("acc")) as NonNullable<Awaited<ReturnType<Accounts["getAccount"]>>>;
    expect(row).toMatchObject({ oauth_client_id: "current-app", needs_reauth: 0, refresh_token: expect.stringMatching(/^rt-/) });
    const signedIn = row.refresh_token as string;

    // Expired; three users of the token ask at once: one refresh, and its rotated token is kept.
    await accounts.updateAccountTokens("acc", row.access_token as string, 0);
    const rows = await Promise.all([1, 2, 3].map(() => accounts.getAccount("acc")));
    const fresh = await Promise.all(rows.map((r) => tokenManager.ensureFreshToken(r as typeof row)));
    expect(new Set(fresh).size).toBe(1);
    const refreshes = provider.grants("refresh_token");
    expect(refreshes.map((r) => r.get("refresh_token"))).toEqual([signedIn]);
    expect(refreshes[0]?.has("scope")).toBe(false);
    row = (await accounts.getAccount("acc")) as typeof row;
    expect(row.access_token).toBe(fresh[0]);
    expect(row.refresh_token).not.toBe(signedIn);

    // The next refresh spends the rotated token, which the provider accepts.
    await accounts.updateAccountTokens("acc", row.access_token as string, 0);
    await tokenManager.ensureFreshToken((await accounts.getAccount("acc")) as typeof row);
    expect((await accounts.getAccount("acc"))?.needs_reauth).toBe(0);

    // A spent token is refused with the provider's invalid_grant: the account is flagged.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const stale = { ...((await accounts.getAccount("acc")) as typeof row), refresh_token: signedIn, token_expires_at: 0 };
    const error = await tokenManager.ensureFreshToken(stale).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(tokenManager.ReauthRequiredError);
    expect((error as Error).message).toMatch(/^Account a@x\.se needs re-authentication: Token refresh failed: .*invalid_grant/);
    expect((await accounts.getAccount("acc"))?.needs_reauth).toBe(1);
  });
});
