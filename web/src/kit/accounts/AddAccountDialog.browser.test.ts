// @vitest-environment node
/**
 * The Office 365 way of the add-account dialog end to end: the dialog in headless Chromium, its
 * host calls on `dariv-hostd` (loopback listener, token exchange, database, key), the system
 * browser played by a second Chromium page, and Microsoft's endpoints by a small server here.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { captureConsole } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { serveBundle, type ServedPage } from "../../testing/loopbackPage";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import { headingInNewTab } from "../../testing/oauthPeer";
import { connectChromium } from "../../testing/sharedChromium";
import { FakeMicrosoft } from "../../testing/microsoftPeer";

const hostd = hostdPath();
const CLIENT_ID = "dariv-test-app";
const SHOTS = path.join(os.tmpdir(), "dariv-add-account");

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });
// The schema is built once for the file; its migration lines are not what this test is about.
captureConsole();

describe.skipIf(!hasChromium || !hostd)("adding an Office 365 account through dariv-hostd", () => {
  const microsoft = new FakeMicrosoft();
  let served: ServedPage;
  let browser: Browser;
  let page: Page;
  let host: HostdBridge | undefined;
  /** The pages the "system browser" showed, with the heading each ended on. */
  let landings: Array<Promise<string | null>> = [];
  /** Rewrites the state the loopback listener hands back, as a confused or hostile host might. */
  let forgeState = false;
  const pageErrors: string[] = [];
  const consoleErrors: string[] = [];

  async function relay(name: string, argsJson: string): Promise<unknown> {
    if (!host) throw new Error("no host");
    if (name === "plugin:opener|open_url") {
      const { url } = JSON.parse(argsJson) as { url: string };
      landings.push(headingInNewTab(browser, url));
      return null;
    }
    const result = await host.invoke(name, argsJson);
    if (name === "oauth_wait_result" && forgeState) return { ...(result as object), state: "forged" };
    return result;
  }

  beforeAll(async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    await microsoft.listen();
    // Build settings of the bundle: Microsoft's origin and the product's registration.
    process.env.VITE_MICROSOFT_LOGIN_ORIGIN = microsoft.origin;
    process.env.VITE_MICROSOFT_CLIENT_ID = CLIENT_ID;
    let bundle: PageBundle;
    try {
      bundle = await bundlePage(new URL("./AddAccountDialog.browserPage.tsx", import.meta.url), "addAccountPageBundle");
    } finally {
      delete process.env.VITE_MICROSOFT_LOGIN_ORIGIN;
      delete process.env.VITE_MICROSOFT_CLIENT_ID;
    }
    // Web Crypto (the sign-in's PKCE) needs a secure context: the page comes from a loopback origin.
    served = await serveBundle(bundle);
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 900, height: 760 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    await page.exposeFunction("__host", relay);
  });

  afterAll(async () => {
    await browser?.close();
    await microsoft.close();
    await served?.close();
  });

  /** A fresh host on a fresh database, and the open dialog. */
  async function openDialog(options: { seedEmail?: string; dark?: boolean } = {}): Promise<void> {
    const dataDir = await migratedDataDir();
    const accounts = [];
    if (options.seedEmail) {
      const db = new Database(path.join(dataDir, "dariv.db"));
      db.prepare("INSERT INTO accounts (id, email, provider) VALUES ('seeded', ?, 'imap')").run(options.seedEmail);
      db.close();
      accounts.push({ id: "seeded", email: options.seedEmail, displayName: null, avatarUrl: null, isActive: true, provider: "imap" });
    }
    host = new HostdBridge(hostd as string, dataDir);
    await page.goto(served.url);
    await page.waitForFunction(() => window.addAccountPage !== undefined);
    await page.evaluate((o) => window.addAccountPage.open(o), { accounts, dark: options.dark ?? false });
  }

  beforeEach(() => {
    microsoft.authorizeRequests.length = 0;
    microsoft.tokenRequests.length = 0;
    landings = [];
    forgeState = false;
    microsoft.claims = {};
    microsoft.withRefreshToken = true;
    consoleErrors.length = 0;
  });

  afterEach(async () => {
    await Promise.allSettled(landings);
    await page.evaluate(() => window.addAccountPage.close()).catch(() => undefined);
    await host?.close();
    host = undefined;
    expect(pageErrors.splice(0)).toEqual([]);
  });

  const calls = () => page.evaluate(() => window.addAccountPage.calls);
  const stored = (email: string) => page.evaluate((e) => window.addAccountPage.account(e), email);
  const storeAccounts = () => page.evaluate(() => window.addAccountPage.storeAccounts());
  const signInButton = () => page.getByRole("button", { name: "Sign in with Microsoft" });
  const scopePicker = () => page.getByRole("dialog", { name: "Choose how Dariv should sync locally" });

  async function signInToPicker(): Promise<void> {
    await page.getByRole("button", { name: /^Office 365/ }).click();
    await expect.poll(() => page.locator(".v2-addacc-title").textContent(), { timeout: 10_000 }).toBe("Add Office 365 account");
    await signInButton().click();
    await scopePicker().waitFor();
    expect(await landings[0]).toBe("Account Connected!");
  }

  it("signs in, asks for the scope and stores the account as Office 365 over Microsoft's OAuth", async () => {
    // No name claim and no refresh token: the local part names the account, the token is "".
    microsoft.claims = { preferred_username: "kim.lee@contoso.test" };
    microsoft.withRefreshToken = false;
    await openDialog();
    await page.screenshot({ path: path.join(SHOTS, "providers-light.png") });

    const before = Math.floor(Date.now() / 1000);
    await signInToPicker();
    expect(await scopePicker().locator(".v2-scope-sub-strong").textContent()).toBe("kim.lee@contoso.test");
    await page.screenshot({ path: path.join(SHOTS, "scope-light.png") });

    const authorize = microsoft.authorizeRequests.at(-1) as URLSearchParams;
    expect(authorize.get("client_id")).toBe(CLIENT_ID);
    expect(authorize.get("prompt")).toBe("select_account");
    expect(microsoft.tokenRequests.at(-1)?.has("client_secret")).toBe(false);

    await page.getByRole("button", { name: /^Mail from the last year/ }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    // The first write creates the host's key: slow on a busy machine.
    await expect.poll(calls, { timeout: 20_000 }).toEqual(["success"]);

    const row = await stored("kim.lee@contoso.test");
    expect(row).toMatchObject({
      display_name: "kim.lee",
      avatar_url: null,
      provider: "office365_api",
      auth_method: "oauth2",
      oauth_provider: "microsoft",
      oauth_client_id: CLIENT_ID,
      oauth_client_secret: null,
      accept_invalid_certs: 0,
      imap_host: null,
      smtp_host: null,
      local_sync_scope: "year",
      is_active: 1,
      access_token: expect.stringMatching(/^at-/),
      refresh_token: "",
    });
    expect(row?.token_expires_at).toBeGreaterThanOrEqual(before + 3600);
    expect(row?.token_expires_at).toBeLessThanOrEqual(Math.floor(Date.now() / 1000) + 3600);
    expect(await storeAccounts()).toEqual([
      { id: row?.id, email: "kim.lee@contoso.test", displayName: "kim.lee", avatarUrl: null, isActive: true, provider: "office365_api" },
    ]);
    expect(consoleErrors).toEqual([]);
  });

  it("shows the state mismatch and stores nothing when the returned state is not the one sent", async () => {
    forgeState = true;
    microsoft.claims = { preferred_username: "kim.lee@contoso.test", name: "Kim Lee" };
    await openDialog({ dark: true });
    await page.getByRole("button", { name: /^Office 365/ }).click();
    await signInButton().click();

    const error = page.locator(".v2-addacc-error");
    await error.waitFor();
    expect(await error.textContent()).toBe("OAuth state mismatch — possible CSRF attack. Please try again.");
    await page.screenshot({ path: path.join(SHOTS, "office365-error-dark.png") });
    // Nothing was exchanged, and the button is there for another try.
    expect(microsoft.tokenRequests).toHaveLength(0);
    expect(await signInButton().isEnabled()).toBe(true);
    expect(await stored("kim.lee@contoso.test")).toBeNull();
    expect(consoleErrors.some((l) => l.startsWith("Office 365 OAuth error:"))).toBe(true);
    expect(await calls()).toEqual([]);
  });

  it("drops the sign-in when the scope picker is cancelled: signed out, nothing stored", async () => {
    microsoft.claims = { preferred_username: "kim.lee@contoso.test", name: "Kim Lee" };
    await openDialog({ dark: true });
    await signInToPicker();
    await page.screenshot({ path: path.join(SHOTS, "scope-dark.png") });
    await scopePicker().getByRole("button", { name: "Cancel" }).click();

    await signInButton().waitFor();
    expect(await signInButton().isEnabled()).toBe(true);
    expect(await page.locator(".v2-addacc-error, .v2-addacc-waiting").count()).toBe(0);
    expect(await stored("kim.lee@contoso.test")).toBeNull();
    expect(await storeAccounts()).toEqual([]);
    expect(await calls()).toEqual([]);
  });

  it("shows the database's refusal of an address that already has an account and leaves the store as it was", async () => {
    microsoft.claims = { preferred_username: "kim.lee@contoso.test", name: "Kim Lee" };
    await openDialog({ seedEmail: "kim.lee@contoso.test" });
    await signInToPicker();
    await page.getByRole("button", { name: "Continue" }).click();

    const error = page.locator(".v2-addacc-error");
    await error.waitFor();
    expect(await error.textContent()).toMatch(/UNIQUE constraint failed: accounts\.email/);
    // Back in the provider view, signed out: the next try starts with a new sign-in.
    expect(await scopePicker().count()).toBe(0);
    expect(await signInButton().isEnabled()).toBe(true);
    expect((await storeAccounts()).map((a) => a.id)).toEqual(["seeded"]);
    expect((await stored("kim.lee@contoso.test"))?.id).toBe("seeded");
    expect(consoleErrors.some((l) => l.startsWith("Office 365 finalize error:"))).toBe(true);
    expect(await calls()).toEqual([]);
  });

  it("takes the IMAP/SMTP way to the wizard, whose Microsoft sign-in stores an OAuth IMAP account", async () => {
    microsoft.claims = { preferred_username: "kim@outlook.com", name: "Kim" };
    await openDialog();
    await page.getByRole("button", { name: /^IMAP \/ SMTP/ }).click();
    const wizard = page.getByRole("dialog", { name: "Add IMAP/SMTP account" });
    await wizard.getByLabel("Email address").fill("kim@outlook.com");
    await wizard.getByLabel("Email address").press("Tab");
    // Microsoft's consumer mail takes OAuth only: the client id is the user's own registration.
    await wizard.locator("#oauth-client-id").fill("users-own-app");
    await wizard.getByRole("button", { name: "Sign in with Microsoft" }).click();
    const next = wizard.getByRole("button", { name: "Next" });
    await expect.poll(() => next.isEnabled(), { timeout: 20_000 }).toBe(true);
    expect(await landings[0]).toBe("Account Connected!");
    expect(microsoft.authorizeRequests.at(-1)?.get("client_id")).toBe("users-own-app");

    for (const step of ["imap", "smtp", "test"]) {
      await next.click();
      await page.locator(`[data-wizard-step="${step}"]`).waitFor();
    }
    // Stored untested: the preset's servers are not on this machine.
    await wizard.getByRole("button", { name: "Add account" }).click();
    await expect.poll(calls, { timeout: 20_000 }).toEqual(["success"]);
    expect(await stored("kim@outlook.com")).toMatchObject({
      provider: "imap",
      auth_method: "oauth2",
      oauth_provider: "microsoft",
      oauth_client_id: "users-own-app",
      access_token: expect.stringMatching(/^at-/),
      refresh_token: expect.stringMatching(/^rt-/),
    });
    expect((await storeAccounts()).map((a) => a.email)).toEqual(["kim@outlook.com"]);
  });

  it("opens the Google API form for Gmail in a build without a Google client, and saves it", async () => {
    await openDialog();
    await page.getByRole("button", { name: /^Google \(Gmail\)/ }).click();
    await page.getByRole("button", { name: "Sign in with Google" }).click();
    const form = page.getByRole("dialog", { name: "Google API Setup" });
    await form.waitFor();
    await form.getByPlaceholder("Paste your Client ID here...").fill(" 123.apps.example ");
    await form.getByPlaceholder("Paste your Client Secret here...").fill("s3cret");
    await page.screenshot({ path: path.join(SHOTS, "google-setup-light.png") });
    await form.getByRole("button", { name: "Save & Continue" }).click();
    await expect.poll(() => page.locator(".v2-addacc-title").textContent()).toBe("Add Gmail account");
    expect(await page.evaluate(() => window.addAccountPage.setting("google_client_id"))).toBe("123.apps.example");
    expect(consoleErrors).toEqual([]);
  });
});
