/**
 * An OAuth provider for sign-in tests, and the web view's bridge that plays the system browser:
 * the opener hands the address to headless Chromium, everything else goes to `dariv-hostd`.
 */
import { createHash, randomBytes } from "node:crypto";
import http from "node:http";
import type net from "node:net";
import type { Browser } from "playwright-core";
import type { DarivBridge } from "../host";
import type { HostdBridge } from "./hostdBridge";

const b64url = (data: string | Buffer) => Buffer.from(data).toString("base64url");

/**
 * The provider: an authorisation page that redirects at once (the user "consents"), a token
 * endpoint that checks the code's verifier against its S256 challenge and rotates refresh
 * tokens (a spent one is refused, as providers that rotate do), and a Yahoo-style user
 * information endpoint that wants a token it issued. Under Google's paths it behaves as Google
 * does: a refresh keeps the refresh token (it answers none), a revoked one is refused with
 * `invalid_grant`, and the code exchange can be made to withhold the refresh token.
 *
 * It listens on its own or serves inside another peer (`route`), so the Gmail peer answers the
 * API and the sign-in from one origin.
 */
export class FakeAuthorizationServer {
  readonly authorizeRequests: URLSearchParams[] = [];
  readonly tokenRequests: URLSearchParams[] = [];
  identity = { email: "ann@yahoo.test", name: "Ann", nickname: "annie", picture: "https://img.test/ann.png" };
  private readonly codes = new Map<string, { clientId: string; redirectUri: string; challenge: string; microsoft: boolean }>();
  private readonly refreshTokens = new Map<string, "live" | "spent">();
  private readonly accessTokens = new Set<string>();
  private readonly server = http.createServer((req, res) => {
    void this.route(req, res).then((handled) => {
      if (!handled) res.writeHead(404).end();
    });
  });
  /** Google's code exchange answers no refresh token while set, as after a repeated consent. */
  withholdRefreshToken = false;
  /** How long issued access tokens live, in seconds. */
  expiresIn = 3600;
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

  /** Tokens as the token endpoint would have issued them, for accounts a test stores directly. */
  newTokens(): { accessToken: string; refreshToken: string } {
    const n = ++this.serial;
    this.accessTokens.add(`at-${n}`);
    this.refreshTokens.set(`rt-${n}`, "live");
    return { accessToken: `at-${n}`, refreshToken: `rt-${n}` };
  }

  /** The user withdrew the program's access: the refresh token is refused from now on. */
  revoke(refreshToken: string): void {
    this.refreshTokens.set(refreshToken, "spent");
  }

  /** Every access token issued so far stops being accepted, as after a password change. */
  expireAccessTokens(): void {
    this.accessTokens.clear();
  }

  isAccessToken(token: string | undefined): boolean {
    return token !== undefined && this.accessTokens.has(token);
  }

  /** Answers the request when its path is one of the sign-in endpoints; false leaves it to the caller. */
  async route(req: http.IncomingMessage, res: http.ServerResponse): Promise<boolean> {
    await this.handle(req, res);
    return res.headersSent || res.writableEnded;
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", this.origin || "http://127.0.0.1");
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    switch (url.pathname) {
      case "/oauth2/request_auth":
      case "/common/oauth2/v2.0/authorize":
      case "/o/oauth2/v2/auth":
        return this.authorize(url, res);
      case "/oauth2/get_token":
      case "/common/oauth2/v2.0/token":
      case "/token": {
        let body = "";
        for await (const chunk of req) body += String(chunk);
        const form = new URLSearchParams(body);
        this.tokenRequests.push(form);
        const answer = this.token(form, url.pathname.startsWith("/common/"), url.pathname === "/token");
        return json(answer.error ? 400 : 200, answer);
      }
      case "/openid/v1/userinfo":
      case "/oauth2/v2/userinfo": {
        const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
        if (!bearer || !this.accessTokens.has(bearer)) return json(401, { error: "invalid_token" });
        return json(200, this.identity);
      }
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

  private token(form: URLSearchParams, microsoft: boolean, google = false): Record<string, unknown> {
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
      if (google) {
        const access = `at-${++this.serial}`;
        this.accessTokens.add(access);
        return { access_token: access, expires_in: this.expiresIn, token_type: "Bearer", scope: "" };
      }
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
    if (google && this.withholdRefreshToken) return { access_token: access, expires_in: this.expiresIn, token_type: "Bearer" };
    return { access_token: access, refresh_token: refresh, expires_in: this.expiresIn, token_type: "Bearer", id_token: idToken };
  }
}

export interface Visit {
  url: string;
  h1: string | null;
}

/**
 * The web view's bridge for this test: the opener hands the URL to Chromium, as the system
 * opener would hand it to the default browser, and answers as soon as it has taken it; every
 * other call goes to `dariv-hostd`, which has no opener of its own.
 */
export class BrowserOpenerBridge implements DarivBridge {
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

/** Opens the address in a tab of its own, as the system browser would, and answers the heading it ends on. */
export async function headingInNewTab(browser: Browser, url: string): Promise<string | null> {
  const tab = await browser.newPage();
  try {
    await tab.goto(url, { waitUntil: "load", timeout: 30_000 });
    return await tab.textContent("h1");
  } finally {
    await tab.close();
  }
}

/**
 * The window's bridge with a system browser that only follows redirects: the provider's consent
 * page sends it straight on to the host's loopback listener. Every other call goes to `host`;
 * the addresses handed to the opener are collected in `browsed`.
 */
export function redirectFollowingBridge(host: DarivBridge, browsed: string[]): DarivBridge {
  return {
    invoke: async (name: string, argsJson: string) => {
      if (name === "plugin:opener|open_url") {
        const { url } = JSON.parse(argsJson) as { url: string };
        browsed.push(url);
        void fetch(url).then((r) => r.text()).catch(() => undefined);
        return null;
      }
      return host.invoke(name, argsJson);
    },
    onEvent: (handler) => host.onEvent(handler),
  };
}
