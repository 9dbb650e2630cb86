// @vitest-environment node
/**
 * The IMAP/SMTP wizard end to end: the wizard in headless Chromium, its host calls on
 * `dariv-hostd`, which tests the connections against a private Dovecot and an SMTP server, each
 * with implicit TLS on a self-signed certificate, STARTTLS and no encryption.
 */
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net, { type AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { PYTHON, dovecotUnavailable, imapConfigOf, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import { startSmtpPeer, type SmtpPeer } from "../../testing/smtpPeer";
import { connectChromium } from "../../testing/sharedChromium";

const hostd = hostdPath();
const unavailable = !hasChromium ? "Chromium is missing" : !hostd ? "dariv-hostd is not built" : dovecotUnavailable();
if (unavailable) console.warn(`the wizard's browser test is skipped: ${unavailable}`);
const SHOTS = process.env.DARIV_SHOTS ?? path.join(os.tmpdir(), "dariv-imap-wizard");
const CERT_SCRIPT = path.resolve(__dirname, "../../../../scripts/peers");

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });

type Mode = "ssl" | "starttls" | "none";

/** Self-signed certificate and key for 127.0.0.1, made by the peers' helper. */
function selfSignedCert(): { cert: string; key: string } {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-wizard-cert-"));
  const out = execFileSync(PYTHON, [
    "-c",
    `import sys, json; sys.path.insert(0, ${JSON.stringify(CERT_SCRIPT)}); from tls_cert import make_cert; print(json.dumps(make_cert(sys.argv[1])))`,
    dir,
  ]);
  const [cert, key] = JSON.parse(out.toString()) as [string, string];
  return { cert, key };
}

/** A server that takes connections and never says a word; it can hang up on them later. */
async function silentServer(): Promise<{ port: number; connections(): number; hangUp(): void; close(): Promise<void> }> {
  const sockets = new Set<net.Socket>();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on("error", () => undefined);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: (server.address() as AddressInfo).port,
    connections: () => sockets.size,
    hangUp: () => sockets.forEach((s) => s.destroy()),
    close: () =>
      new Promise<void>((resolve) => {
        sockets.forEach((s) => s.destroy());
        server.close(() => resolve());
      }),
  };
}

/** Microsoft's authorisation and token endpoints; consent is given at once. */
async function fakeMicrosoft(claims: Record<string, string>): Promise<{ origin: string; close(): Promise<void> }> {
  const b64url = (data: string) => Buffer.from(data).toString("base64url");
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/common/oauth2/v2.0/authorize") {
      const target = new URL(url.searchParams.get("redirect_uri") ?? "");
      target.searchParams.set("code", "code-1");
      target.searchParams.set("state", url.searchParams.get("state") ?? "");
      res.writeHead(302, { Location: target.toString() }).end();
      return;
    }
    if (url.pathname === "/common/oauth2/v2.0/token") {
      const idToken = `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.`;
      const answer = { access_token: "at-1", refresh_token: "rt-1", expires_in: 3600, token_type: "Bearer", id_token: idToken };
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

describe.skipIf(unavailable !== null)("the IMAP/SMTP wizard through dariv-hostd", () => {
  let dovecot: DovecotPeer;
  const smtp = {} as Record<Mode, SmtpPeer>;
  let pageServer: http.Server;
  let bundle: PageBundle;
  let browser: Browser;
  let page: Page;
  let host: HostdBridge;
  let microsoft: Awaited<ReturnType<typeof fakeMicrosoft>>;
  /** Host calls by name, and how many of each have been answered (either way). */
  const started: string[] = [];
  const settled: string[] = [];
  const pageErrors: string[] = [];

  /** The system browser: a tab of its own follows the sign-in to the host's loopback listener. */
  async function browse(url: string): Promise<void> {
    const tab = await browser.newPage();
    await tab.goto(url, { waitUntil: "load", timeout: 30_000 }).finally(() => tab.close());
  }

  async function relay(name: string, argsJson: string): Promise<unknown> {
    if (name === "plugin:opener|open_url") {
      void browse((JSON.parse(argsJson) as { url: string }).url);
      return null;
    }
    started.push(name);
    try {
      return await host.invoke(name, argsJson);
    } finally {
      settled.push(name);
    }
  }

  beforeAll(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    const tls = selfSignedCert();
    dovecot = await startDovecotPeer();
    const login = { user: dovecot.user, pass: dovecot.password };
    [smtp.ssl, smtp.starttls, smtp.none] = await Promise.all([
      startSmtpPeer({ login, secure: true, ...tls }),
      startSmtpPeer({ login, hideSTARTTLS: false, ...tls }),
      startSmtpPeer({ login }),
    ]);
    host = new HostdBridge(hostd as string, await migratedDataDir());
    microsoft = await fakeMicrosoft({ preferred_username: "kim.lee@outlook.com", name: "Kim Lee" });
    // A build setting of the bundle: where Microsoft's sign-in lives.
    process.env.VITE_MICROSOFT_LOGIN_ORIGIN = microsoft.origin;
    try {
      bundle = await bundlePage(new URL("./ImapAccountWizard.browserPage.tsx", import.meta.url), "imapWizardPageBundle");
    } finally {
      delete process.env.VITE_MICROSOFT_LOGIN_ORIGIN;
    }
    // Served from a loopback origin: a secure context, as the application's own scheme is.
    pageServer = http.createServer((req, res) => {
      if (req.url === "/bundle.js") {
        res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
        return;
      }
      res
        .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
        .end(`<!doctype html><html><head><style>body{margin:0}</style><style>${bundle.css}</style></head><body><script src="/bundle.js"></script></body></html>`);
    });
    await new Promise<void>((resolve) => pageServer.listen(0, "127.0.0.1", resolve));
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 900, height: 820 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.exposeFunction("__host", relay);
    await page.goto(`http://127.0.0.1:${(pageServer.address() as AddressInfo).port}/page`);
    await page.waitForFunction(() => window.imapWizardPage !== undefined);
  });

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await Promise.all([dovecot?.stop(), microsoft?.close(), ...Object.values(smtp).map((p) => p.stop())]);
    await new Promise((resolve) => pageServer?.close(resolve));
  });

  afterEach(async () => {
    await page.evaluate(() => window.imapWizardPage.close());
    started.length = 0;
    settled.length = 0;
    expect(pageErrors.splice(0)).toEqual([]);
  });

  // Dovecot holds back its answer to a failed login for a while; polls wait longer than that.
  const poll = <T>(fn: () => Promise<T> | T) => expect.poll(fn, { timeout: 20_000 });
  const open = (o: { dark?: boolean; testTimeoutMs?: number } = {}) => page.evaluate((opts) => window.imapWizardPage.open(opts), o);
  const calls = () => page.evaluate(() => window.imapWizardPage.calls);
  const button = (name: string | RegExp) => page.getByRole("button", { name, exact: typeof name === "string" });
  const next = () => button("Next").click();
  const row = (label: string) => page.locator("[data-test-state]", { hasText: label });
  const rowState = (label: string) => row(label).getAttribute("data-test-state");
  const rowText = async (label: string) => (await row(label).locator("p").nth(1).textContent()) ?? "";
  const saveButton = () => page.locator("[data-wizard-step] > div:last-child button").last();

  interface Servers {
    imapHost?: string;
    imapPort: number;
    imapSecurity: Mode;
    smtpHost?: string;
    smtpPort: number;
    smtpSecurity: Mode;
    password?: string;
    acceptInvalidCerts?: boolean;
  }

  /** Walks the first three steps, leaving the wizard on Verify. */
  async function fill(email: string, s: Servers): Promise<void> {
    await page.fill("#imap-email", email);
    await page.fill("#imap-username", dovecot.user);
    await page.fill("#imap-password", s.password ?? dovecot.password);
    await next();
    await page.fill("#imap-host", s.imapHost ?? "127.0.0.1");
    await page.selectOption("#imap-security", s.imapSecurity);
    await page.fill("#imap-port", String(s.imapPort));
    if (s.acceptInvalidCerts ?? true) await page.check("#accept-invalid-certs");
    await next();
    await page.fill("#smtp-host", s.smtpHost ?? "127.0.0.1");
    await page.selectOption("#smtp-security", s.smtpSecurity);
    await page.fill("#smtp-port", String(s.smtpPort));
    // Enter moves on from a complete step, as "Next" does.
    await page.press("#smtp-port", "Enter");
    await page.getByText("Test your connection settings before adding the account.").waitFor();
  }

  const servers = (mode: Mode): Servers => ({
    imapPort: mode === "ssl" ? dovecot.tls : dovecot.plain,
    imapSecurity: mode,
    smtpPort: smtp[mode].port,
    smtpSecurity: mode,
  });

  it.each<Mode>(["ssl", "starttls", "none"])("tests and stores an account whose servers use %s", async (mode) => {
    const email = `ann.${mode}@example.test`;
    await open();
    await fill(email, servers(mode));
    expect(await button("Add account").isEnabled()).toBe(true);

    await button("Test connection").click();
    await poll(() => rowState("IMAP connection")).toBe("success");
    await poll(() => rowState("SMTP connection")).toBe("success");
    expect(await rowText("IMAP connection")).toMatch(/^Connected successfully\. Found \d+ folder\(s\)\.$/);
    expect(await rowText("SMTP connection")).toBe("Connection successful");
    expect(await button("Test again").isVisible()).toBe(true);
    if (mode === "ssl") {
      await page.screenshot({ path: path.join(SHOTS, "verify-light.png") });
      await page.evaluate(() => document.documentElement.classList.add("dark"));
      await page.evaluate(() => document.querySelector('[data-ui="v2"]')?.classList.add("v2-dark"));
      await page.screenshot({ path: path.join(SHOTS, "verify-dark.png") });
    }

    await button("Add account").click();
    await poll(calls).toEqual(["success"]);
    const stored = await page.evaluate((e) => window.imapWizardPage.account(e), email);
    expect(stored).toMatchObject({
      provider: "imap",
      auth_method: "password",
      imap_host: "127.0.0.1",
      imap_port: servers(mode).imapPort,
      imap_security: mode,
      smtp_port: smtp[mode].port,
      smtp_security: mode,
      imap_username: dovecot.user,
      imap_password: dovecot.password,
      smtp_password: null,
      accept_invalid_certs: 1,
      display_name: null,
      local_sync_scope: "inbox",
    });
    // The file holds the password sealed, not as typed.
    const db = new Database(path.join(host.dataDir, "dariv.db"), { readonly: true });
    const raw = db.prepare("SELECT imap_password FROM accounts WHERE email = ?").get(email) as { imap_password: string };
    db.close();
    expect(raw.imap_password).not.toContain(dovecot.password);
    expect(await page.evaluate(() => window.imapWizardPage.storeAccounts())).toEqual([
      { id: stored?.id, email, displayName: null, avatarUrl: null, isActive: true, provider: "imap" },
    ]);
  });

  it("shows the host's own texts for a wrong password and a refused certificate, and offers Add anyway", async () => {
    const wrong = { ...servers("none"), password: "not-the-password" };
    const config = { ...imapConfigOf(dovecot, "none"), password: "not-the-password" };
    const imapText = await host.invoke("imap_test_connection", JSON.stringify({ config })).then(String, String);
    const smtpAnswer = await host
      .invoke("smtp_test_connection", JSON.stringify({ config: { ...config, port: smtp.none.port } }))
      .then((r) => (r as { message: string }).message, String);

    await open();
    await fill("bo.wrong@example.test", wrong);
    await button("Test connection").click();
    await poll(() => rowState("IMAP connection")).toBe("error");
    await poll(() => rowState("SMTP connection")).toBe("error");
    expect(await rowText("IMAP connection")).toBe(imapText);
    expect(await rowText("SMTP connection")).toBe(smtpAnswer);
    expect(await saveButton().textContent()).toBe("Add anyway");

    // Implicit TLS on a self-signed certificate without the box ticked: refused, in the host's words.
    await page.evaluate(() => window.imapWizardPage.close());
    await open();
    await fill("bo.cert@example.test", { ...servers("ssl"), acceptInvalidCerts: false });
    await button("Test connection").click();
    await poll(() => rowState("IMAP connection")).toBe("error");
    const tlsText = await host
      .invoke("imap_test_connection", JSON.stringify({ config: { ...imapConfigOf(dovecot, "tls"), accept_invalid_certs: false } }))
      .then(String, String);
    expect(await rowText("IMAP connection")).toBe(tlsText);
    expect(await saveButton().textContent()).toBe("Add anyway");
  });

  it("gives up on a silent server after the limit, and drops results that come after Cancel", async () => {
    const silent = await silentServer();
    try {
      await open({ testTimeoutMs: 1500 });
      await fill("cy.silent@example.test", { imapPort: silent.port, imapSecurity: "none", smtpPort: silent.port, smtpSecurity: "none" });
      await button("Test connection").click();
      const text = "Timed out after 1.5 s, check host, port, and encryption.";
      await poll(() => rowText("IMAP connection")).toBe(text);
      await poll(() => rowText("SMTP connection")).toBe(text);
      expect(await saveButton().textContent()).toBe("Add anyway");

      // Again, cancelled while both wait; then the server hangs up and the host answers, too late.
      // The first try's calls are answered before the count starts again, whatever the timing.
      silent.hangUp();
      await poll(() => settled.filter((n) => n.endsWith("_test_connection")).length).toBe(2);
      await page.evaluate(() => window.imapWizardPage.close());
      started.length = 0;
      settled.length = 0;
      await open();
      await fill("cy.cancel@example.test", { imapPort: silent.port, imapSecurity: "none", smtpPort: silent.port, smtpSecurity: "none" });
      await button("Test connection").click();
      await poll(() => rowState("IMAP connection")).toBe("testing");
      expect(await button("Testing…").isDisabled()).toBe(true);
      // A busy machine can show "testing" before the host has dialled; hanging up before both
      // connections arrive would leave one waiting for the host's own, longer limit.
      await poll(() => silent.connections()).toBeGreaterThanOrEqual(2);
      await page.locator('[data-testid="connection-test-actions"]').getByRole("button", { name: "Cancel" }).click();
      expect([await rowState("IMAP connection"), await rowState("SMTP connection")]).toEqual(["idle", "idle"]);
      expect(await button("Test connection").isVisible()).toBe(true);

      silent.hangUp();
      await poll(() => settled.filter((n) => n.endsWith("_test_connection")).length).toBe(2);
      await page.waitForTimeout(200);
      expect([await rowState("IMAP connection"), await rowState("SMTP connection")]).toEqual(["idle", "idle"]);
      expect(await row("IMAP connection").locator("p").count()).toBe(1);
      expect(await saveButton().textContent()).toBe("Add account");
    } finally {
      await silent.close();
    }
  });

  it("asks for a second click before sending a password unencrypted to another machine", async () => {
    await open();
    // A documentation address: nothing answers there, and the test is cancelled before it matters.
    await fill("dee.plain@example.test", {
      imapHost: "192.0.2.1",
      imapPort: 143,
      imapSecurity: "none",
      smtpPort: smtp.none.port,
      smtpSecurity: "none",
    });
    const warning = page.getByText("Your password will be sent unencrypted.");
    expect(await warning.isVisible()).toBe(true);

    await button("Test connection").click();
    expect(await page.getByText("Click again to continue anyway.").isVisible()).toBe(true);
    await page.screenshot({ path: path.join(SHOTS, "verify-unencrypted-light.png") });
    expect(await rowState("IMAP connection")).toBe("idle");
    expect(started.filter((n) => n.endsWith("_test_connection"))).toEqual([]);

    await button("Test connection").click();
    await poll(() => started.filter((n) => n.endsWith("_test_connection")).length).toBe(2);
    await poll(() => rowState("SMTP connection")).toBe("success");
  });

  it("keeps the entries and shows the database's text when the address already has an account", async () => {
    const email = "eve.twice@example.test";
    await open();
    await fill(email, servers("none"));
    await button("Add account").click();
    await poll(calls).toEqual(["success"]);

    await page.evaluate(() => window.imapWizardPage.close());
    await open();
    await fill(email, servers("none"));
    await button("Add account").click();
    const error = page.locator('[data-wizard-step="test"] [role="alert"]');
    await error.waitFor();
    expect(await error.textContent()).toMatch(/UNIQUE constraint failed: accounts\.email/);
    expect(await calls()).toEqual([]);
    expect(await saveButton().textContent()).toBe("Add account");
    expect(await saveButton().isEnabled()).toBe(true);
    expect(await page.evaluate(() => window.imapWizardPage.storeAccounts())).toEqual([]);
  });

  it("signs in with Microsoft for an Outlook address and stores an OAuth account untested", async () => {
    await open();
    await page.fill("#imap-email", "kim@outlook.com");
    await page.locator("#imap-email").blur();
    // The preset offers OAuth only, and the wizard starts there.
    expect(await button("Password").count()).toBe(0);
    expect(await button("OAuth2").getAttribute("aria-pressed")).toBe("true");
    const signIn = button("Sign in with Microsoft");
    expect(await signIn.isDisabled()).toBe(true);
    expect(await page.locator("code").textContent()).toBe("http://localhost:17248");

    await page.fill("#oauth-client-id", "  my-app  ");
    await signIn.click();
    await page.getByText("Connected as").waitFor();
    expect(await page.locator("strong").textContent()).toBe("kim.lee@outlook.com");
    expect(await page.inputValue("#imap-email")).toBe("kim.lee@outlook.com");
    expect(await page.inputValue("#imap-display-name-oauth")).toBe("Kim Lee");
    await page.screenshot({ path: path.join(SHOTS, "account-oauth-light.png") });
    await next();
    expect(await page.getByText("The server settings have been filled in automatically.", { exact: false }).isVisible()).toBe(true);
    expect(await page.inputValue("#imap-host")).toBe("outlook.office365.com");
    await next();
    expect(await page.inputValue("#smtp-port")).toBe("587");
    expect(await page.locator("#smtp-password").count()).toBe(0);
    await next();
    await button("Add account").click();
    await poll(calls).toEqual(["success"]);

    const stored = await page.evaluate(() => window.imapWizardPage.account("kim.lee@outlook.com"));
    expect(stored).toMatchObject({
      provider: "imap",
      auth_method: "oauth2",
      oauth_provider: "microsoft",
      oauth_client_id: "my-app",
      oauth_client_secret: null,
      access_token: "at-1",
      refresh_token: "rt-1",
      display_name: "Kim Lee",
      imap_host: "outlook.office365.com",
      imap_security: "ssl",
      smtp_security: "starttls",
      imap_password: null,
    });
    expect(stored?.token_expires_at).toBeGreaterThan(Date.now() / 1000 + 3000);
  });
});
