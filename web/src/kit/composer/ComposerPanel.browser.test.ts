// @vitest-environment node
/**
 * The composer in Chromium, built for the web view's engine (Chromium 102): typing, a template
 * shortcut, a dropped file, Send and Undo, on `dariv-hostd`; painted in the light and the dark
 * theme, with no console error.
 */
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

const hostd = hostdPath();
const ACCOUNT = { id: "acc", email: "me@example.test", displayName: "Me", avatarUrl: null, isActive: true, provider: "imap" };
const MIB = 1024 * 1024;

describe.skipIf(!hasChromium || !hostd)("the composer in Chromium", { timeout: 90_000 }, () => {
  let dataDir: string;
  let host: HostdBridge;
  let browser: Browser;
  let page: Page;
  let server: http.Server;
  const consoleErrors: string[] = [];

  beforeAll(async () => {
    dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, display_name, provider) VALUES (?, ?, 'Me', 'imap')").run(ACCOUNT.id, ACCOUNT.email);
    db.prepare("INSERT INTO templates (id, account_id, name, subject, body_html, shortcut) VALUES ('t1', ?, 'Thanks', 'Thank you', '<p>Thanks, {{my_name}}!</p>', ';ty')").run(ACCOUNT.id);
    db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('undo_send_delay_seconds', '30')").run();
    db.close();
    host = new HostdBridge(hostd!, dataDir);
    const bundle = await bundlePage(path.resolve(__dirname, "ComposerPanel.browserPage.tsx"), "composerPageBundle");
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 900, height: 700 } });
    page.setDefaultTimeout(30_000);
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    await page.exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    // Served from a loopback origin, a secure context as the application's own scheme is.
    server = http.createServer((request, response) => {
      if (request.url === "/bundle.js") response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
      else
        response
          .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
          .end(`<!doctype html><html><head><style>body{margin:0}</style><style>${bundle.css}</style></head><body><script src="/bundle.js"></script></body></html>`);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/page`);
    await page.waitForFunction(() => window.composerPage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await new Promise((resolve) => server?.close(resolve));
  });

  it("types, expands a shortcut, takes a dropped file within the budget, and Undo gives the message back", async () => {
    await page.evaluate((a) => window.composerPage.open(a, { to: ["ann@example.se"] }, "light"), ACCOUNT);
    // The shortcut templates arrive with the picker's list.
    await page.getByRole("button", { name: "Templates" }).waitFor();
    await page.locator(".kc-editor .tiptap").click();
    await page.keyboard.type("Hello Ann ;ty");
    await page
      .waitForFunction(() => window.composerPage.state().bodyHtml.includes("Thanks, Me!"))
      .catch(async (e: unknown) => {
        throw new Error(`${String(e)}: ${(await page.evaluate(() => window.composerPage.state())).bodyHtml} ${consoleErrors.join(" | ")}`);
      });
    const state = await page.evaluate(() => window.composerPage.state());
    expect(state.bodyHtml).not.toContain(";ty");
    expect(state.subject).toBe("Thank you");

    await page.evaluate((sizes) => window.composerPage.drop(sizes), [["a.txt", 20 * MIB], ["b.txt", 5 * MIB]] as Array<[string, number]>);
    await page.waitForFunction(() => window.composerPage.state().attachments.length === 1).catch(async (e: unknown) => {
      throw new Error(`${String(e)}: ${JSON.stringify(await page.evaluate(() => window.composerPage.state()))} ${consoleErrors.join(" | ")}`);
    });
    expect((await page.evaluate(() => window.composerPage.state())).attachments).toEqual([["a.txt", 20 * MIB]]);
    await page.locator(".kc-attachment-total").waitFor();

    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByText("Sending email...").waitFor();
    expect(await page.locator(".kc-undo-toast").getAttribute("data-delay-ms")).toBe("30000");
    await page.getByRole("button", { name: "Undo" }).click();
    await page.waitForFunction(() => window.composerPage.state().isOpen);
    await page.locator(".kc-editor .tiptap").getByText("Thanks, Me!").waitFor();
    expect(await page.getByText("Sending email...").count()).toBe(0);
  });

  it.each(["light", "dark"] as const)("is painted in the %s theme", async (theme) => {
    await page.evaluate(([a, t]) => window.composerPage.open(a, { to: ["ann@example.se"], subject: "Look", bodyHtml: "<p>Body text</p>" }, t), [ACCOUNT, theme] as const);
    await page.locator(".kc-panel").waitFor();
    const look = await page.evaluate(() => {
      const panel = document.querySelector(".kc-panel")!;
      const box = panel.getBoundingClientRect();
      const style = getComputedStyle(panel);
      const send = getComputedStyle(document.querySelector(".kc-button-primary")!);
      return { width: box.width, height: box.height, background: style.backgroundColor, color: style.color, send: send.backgroundColor };
    });
    expect(look.width).toBeGreaterThan(400);
    expect(look.height).toBeGreaterThan(200);
    expect(look.background).toBe(theme === "light" ? "rgb(255, 255, 255)" : "rgb(24, 24, 27)");
    expect(look.color).toBe(theme === "light" ? "rgb(17, 24, 39)" : "rgb(244, 244, 245)");
    expect(look.send).toBe(theme === "light" ? "rgb(79, 70, 229)" : "rgb(129, 140, 248)");
    const out = process.env.DARIV_TEST_OUT ?? fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "composer-shots-"));
    const shot = await page.locator(".kc-panel").screenshot({ path: path.join(out, `composer-${theme}.png`) });
    expect(shot.length).toBeGreaterThan(5_000);
    // The fixture account has no mail server: the draft autosave of an earlier case fails on it.
    expect(consoleErrors.filter((e) => !e.includes("has no IMAP host configured"))).toEqual([]);
  });
});
