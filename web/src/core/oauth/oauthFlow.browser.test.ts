// @vitest-environment node
/**
 * The sign-in end to end: the real host (`dariv-hostd`) binds the loopback listener, exchanges
 * and refreshes tokens and fetches the user information; headless Chromium plays the system
 * browser; a small authorisation server written here plays the provider.
 */
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium, type Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { prewarmForTests, resetDbForTests } from "../db/database";
import { resetCryptoForTests } from "../settings/crypto";
import { setBridgeForTests, type DarivBridge } from "../../host";
import { migratedTemplateFile } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";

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

const b64url = (data: string | Buffer) => Buffer.from(data).toString("base64url");

/**
 * The provider: an authorisation page that redirects at once (the user "consents"), a token
 * endpoint that checks the code's verifier against its S256 challenge and rotates refresh
 * tokens (a spent one is refused, as providers that rotate do), and a Yahoo-style user
 * information endpoint that wants a token it issued.
 */
class FakeAuthorizationServer {
  readonly authorizeRequests: URLSearchParams[] = [];
  readonly tokenRequests: URLSearchParams[] = [];
  identity = { email: "ann@yahoo.test", name: "Ann", nickname: "annie", picture: "https://img.test/ann.png" };
  private readonly codes = new Map<string, { clientId: string; redirectUri: string; challenge: string; microsoft: boolean }>();
  private readonly refreshTokens = new Map<string, "live" | "spent">();
  private readonly accessTokens = new Set<string>();
  private readonly server = http.createServer((req, res) => void this.handle(req, res));
  private serial = 0;
  origin = "";

  async listen(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as net.AddressInfo).port}`;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  grants(type: string): URLSearchParams[] {
    return this.tokenRequests.filter((r) => r.get("grant_type") === type);
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", this.origin);
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    switch (url.pathname) {
      case "/oauth2/request_auth":
      case "/common/oauth2/v2.0/authorize":
        return this.authorize(url, res);
      case "/oauth2/get_token":
      case "/common/oauth2/v2.0/token": {
        let body = "";
        for await (const chunk of req) body += String(chunk);
        const form = new URLSearchParams(body);
        this.tokenRequests.push(form);
        const answer = this.token(form, url.pathname.startsWith("/common/"));
        return json(answer.error ? 400 : 200, answer);
      }
      case "/openid/v1/userinfo": {
        const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
        if (!bearer || !this.accessTokens.has(bearer)) return json(401, { error: "invalid_token" });
        return json(200, this.identity);
      }
      default:
        res.writeHead(404).end();
    }
  }

  private authorize(url: URL, res: http.ServerResponse): void {
    const q = url.searchParams;
    this.authorizeRequests.push(q);
    const redirectUri = q.get("redirect_uri") ?? "";
    if (q.get("response_type") !== "code" || q.get("code_challenge_method") !== "S256" || !redirectUri) {
      res.writeHead(400).end("bad authorisation request");
      return;
    }
    const code = `code-${++this.serial}-${randomBytes(6).toString("hex")}`;
    this.codes.set(code, {
      clientId: q.get("client_id") ?? "",
      redirectUri,
      challenge: q.get("code_challenge") ?? "",
      microsoft: url.pathname.startsWith("/common/"),
    });
    const target = new URL(redirectUri);
    target.searchParams.set("code", code);
    target.searchParams.set("state", q.get("state") ?? "");
    res.writeHead(302, { Location: target.toString() }).end();
  }

  private token(form: URLSearchParams, microsoft: boolean): Record<string, unknown> {
    const refused = (description: string) => ({ error: "invalid_grant", error_description: description });
    if (form.get("grant_type") === "authorization_code") {
      const grant = this.codes.get(form.get("code") ?? "");
      if (!grant) return refused("unknown or used code");
      this.codes.delete(form.get("code") ?? "");
      if (grant.clientId !== form.get("client_id") || grant.redirectUri !== form.get("redirect_uri"))
        return refused("client or redirect differs from the authorisation request");
      if (b64url(createHash("sha256").update(form.get("code_verifier") ?? "").digest()) !== grant.challenge)
        return refused("PKCE verification failed");
    } else if (form.get("grant_type") === "refresh_token") {
      const token = form.get("refresh_token") ?? "";
      if (this.refreshTokens.get(token) !== "live") return refused(`refresh token ${token} is not valid`);
      this.refreshTokens.set(token, "spent");
    } else return { error: "unsupported_grant_type" };

    const n = ++this.serial;
    const access = `at-${n}`;
    const refresh = `rt-${n}`;
    this.accessTokens.add(access);
    this.refreshTokens.set(refresh, "live");
    const idToken = microsoft
      ? `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ preferred_username: this.identity.email, name: this.identity.name }))}.`
      : null;
    return { access_token: access, refresh_token: refresh, expires_in: 3600, token_type: "Bearer", id_token: idToken };
  }
}

interface Visit {
  url: string;
  h1: string | null;
}

/**
 * The web view's bridge for this test: the opener hands the URL to Chromium, as the system
 * opener would hand it to the default browser, and answers as soon as it has taken it; every
 * other call goes to `dariv-hostd`, which has no opener of its own.
 */
class BrowserOpenerBridge implements DarivBridge {
  readonly boundPorts: number[] = [];
  readonly visits: Array<Promise<Visit[]>> = [];
  /** Addresses the browser goes to before the opened one, on the same page. */
  before: (port: number) => string[] = () => [];

  constructor(
    readonly host: HostdBridge,
    private readonly browser: Browser,
  ) {}

  async invoke(name: string, argsJson: string): Promise<unknown> {
    if (name === "plugin:opener|open_url") {
      const { url } = JSON.parse(argsJson) as { url: string };
      this.visits.push(this.visit(url));
      return null;
    }
    const result = await this.host.invoke(name, argsJson);
    if (name === "oauth_bind_server") this.boundPorts.push((result as { port: number }).port);
    return result;
  }

  onEvent(): void {}

  /** The pages the browser showed for one opened URL, in order. */
  async pages(n = 0): Promise<Visit[]> {
    const visit = this.visits[n];
    if (!visit) throw new Error(`the opener was never given URL ${n}`);
    return visit;
  }

  private async visit(url: string): Promise<Visit[]> {
    const page = await this.browser.newPage();
    try {
      const seen: Visit[] = [];
      for (const address of [...this.before(this.boundPorts.at(-1) ?? 0), url]) {
        await page.goto(address, { waitUntil: "load", timeout: 30_000 });
        seen.push({ url: page.url(), h1: await page.textContent("h1") });
      }
      return seen;
    } finally {
      await page.close();
    }
  }
}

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
