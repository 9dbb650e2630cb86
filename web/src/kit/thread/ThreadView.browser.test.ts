// @vitest-environment node
/**
 * The earlier thread view in Chromium, built for the web view's engine (Chromium 102), on
 * `dariv-hostd`: a thread with attachments, the preview of a PDF sent as octet-stream, and the
 * context menus kept inside the window, painted in the light and the dark theme with no console
 * error. Screenshots go to $DARIV_TEST_OUT when it is set.
 */
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { serveBundle, type ServedPage } from "../../testing/loopbackPage";
import { connectChromium } from "../../testing/sharedChromium";

const hostd = hostdPath();
const ACCOUNT = { id: "acc", email: "bo@example.se", displayName: "Bo", avatarUrl: null, isActive: true, provider: "imap" };
const T0 = Date.UTC(2025, 4, 6, 9, 0, 0);
const THREAD = {
  id: "t1", accountId: "acc", subject: "Offert på nya kontor", snippet: null, lastMessageAt: T0, messageCount: 3, isRead: true, isStarred: true,
  isPinned: false, isMuted: true, hasAttachments: true, labelIds: ["INBOX"], fromName: "Åsa Öberg", fromAddress: "asa@example.se",
};
/** A one-page PDF with a dark bar across it: drawn by the PDF library with no font to load. */
function barPdf(): Buffer {
  const content = "0.1 0.1 0.1 rg 40 80 220 40 re f";
  const objects = [
    "<</Type/Catalog/Pages 2 0 R>>",
    "<</Type/Pages/Kids[3 0 R]/Count 1>>",
    "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R>>",
    `<</Length ${content.length}>>stream\n${content}\nendstream`,
  ];
  let text = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(text.length);
    text += `${i + 1} 0 obj${body}endobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  text += `trailer<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, "latin1");
}
const PDF = barPdf();
/** A PNG of `width` × `height` in a horizontal gradient, for a thumbnail worth looking at. */
function gradientPng(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1) rows.set([40 + (x * 180) / width, 90 + (y * 100) / height, 200], y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
const PNG = gradientPng(240, 160);
const b64url = (b: Buffer) => b.toString("base64url");

describe.skipIf(!hasChromium || !hostd)("the earlier thread view in Chromium", { timeout: 90_000 }, () => {
  let host: HostdBridge;
  let browser: Browser;
  let page: Page;
  let served: ServedPage | undefined;
  const consoleErrors: string[] = [];
  const out = process.env.DARIV_TEST_OUT ?? fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "thread-view-shots-"));

  beforeAll(async () => {
    const dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, display_name, provider) VALUES ('acc', 'bo@example.se', 'Bo', 'imap')").run();
    db.prepare("INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_read) VALUES ('t1', 'acc', ?, ?, 3, 1)").run(THREAD.subject, T0);
    const insert = db.prepare(
      `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, body_html, body_text, is_read, auth_results)
       VALUES (?, 'acc', 't1', ?, ?, 'bo@example.se', ?, ?, ?, ?, ?, 1, ?)`,
    );
    const auth = JSON.stringify({ spf: { result: "pass", detail: null }, dkim: { result: "pass", detail: null }, dmarc: { result: "pass", detail: null }, aggregate: "pass" });
    insert.run("m1", "asa@example.se", "Åsa Öberg", THREAD.subject, "Hej Bo, här kommer offerten", T0, null, "Hej Bo,\nhär kommer offerten för kontoren.", auth);
    insert.run("m2", "bo@example.se", "Bo Ek", `Re: ${THREAD.subject}`, "Tack, jag läser den i dag", T0 + 3_600_000, "<p>Tack, jag läser den i dag.</p>", null, null);
    insert.run("m3", "asa@example.se", "Åsa Öberg", `Re: ${THREAD.subject}`, "Bifogar ritningen", T0 + 7_200_000,
      "<p>Hej igen!</p><p>Här är <b>ritningen</b> och offerten som PDF.</p><p>Vänliga hälsningar<br>Åsa</p>", null, auth);
    const attach = db.prepare(
      "INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, gmail_attachment_id, is_inline) VALUES (?, 'm3', 'acc', ?, ?, ?, ?, 0)",
    );
    attach.run("x1", "offert.pdf", "application/octet-stream", PDF.length, "p-pdf");
    attach.run("x2", "ritning.png", "image/png", PNG.length, "p-png");
    attach.run("x3", "underlag.zip", "application/zip", 48_213, "p-zip");
    db.close();
    host = new HostdBridge(hostd!, dataDir);
    const bundle = await bundlePage(path.resolve(__dirname, "ThreadView.browserPage.tsx"), "threadViewPageBundle");
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 1000, height: 760 } });
    page.setDefaultTimeout(30_000);
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    await page.exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    served = await serveBundle(bundle);
    await page.goto(served.url);
    await page.waitForFunction(() => window.threadViewPage !== undefined);
    const worker = (await bundlePage(path.resolve(__dirname, "../files/pdfWorker.ts"), "pdfWorkerBundle")).code;
    await page.evaluate((code) => window.threadViewPage.useWorker(code), worker);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await served?.close();
  });

  const show = async (theme: "light" | "dark") => {
    await page.evaluate(
      ([a, t, th, files]) => window.threadViewPage.show(a, t, th, files),
      [ACCOUNT, THREAD, theme, { "p-pdf": b64url(PDF), "p-png": b64url(PNG), "p-zip": "" }] as const,
    );
    await page.locator("[data-message-list]").waitFor();
    await page.locator("[data-thumbnail] img").waitFor();
  };

  const painted = (selector: string) =>
    page.evaluate((s) => {
      const el = document.querySelector(s)!;
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return { width: box.width, height: box.height, background: style.backgroundColor, color: style.color };
    }, selector);

  it.each(["light", "dark"] as const)("the thread is painted in the %s theme", async (theme) => {
    await show(theme);
    const view = await painted("[data-thread-view]");
    expect(view.width).toBeGreaterThan(900);
    expect(view.background).toBe(theme === "light" ? "rgb(255, 255, 255)" : "rgb(24, 24, 27)");
    expect(await page.locator("[data-message-id][data-expanded=true]").count()).toBe(1);
    expect(await page.getByText("3 messages in this thread").count()).toBe(1);
    expect(await page.getByText("3 attachments").count()).toBe(1);
    // The sender name is readable against the background.
    const name = await painted("[data-message-id] button .text-text-primary");
    expect(name.color).not.toBe(view.background);
    const shot = await page.screenshot({ path: path.join(out, `thread-view-${theme}.png`) });
    expect(shot.length).toBeGreaterThan(20_000);
    expect(consoleErrors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("the preview shows a PDF sent as octet-stream as a PDF in the %s theme", async (theme) => {
    await show(theme);
    await page.locator("[data-attachment-list] button", { hasText: "offert.pdf" }).click();
    const preview = page.locator("[data-pdf-preview][aria-label='offert.pdf']");
    await preview.locator("canvas").waitFor();
    // The page is drawn: its canvas holds the white page and the dark bar on it.
    const inkOf = () => page.evaluate(() => {
      const canvas = document.querySelector<HTMLCanvasElement>("[data-pdf-preview] canvas")!;
      const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      let white = 0;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i]! > 240 && data[i + 1]! > 240 && data[i + 2]! > 240) white += 1;
        else if (data[i]! < 80 && data[i + 1]! < 80 && data[i + 2]! < 80) dark += 1;
      }
      return { white: white / (data.length / 4), dark };
    });
    await expect.poll(async () => (await inkOf()).dark, { timeout: 10_000 }).toBeGreaterThan(100);
    const ink = await inkOf();
    expect(ink.white).toBeGreaterThan(0.5);
    const box = await preview.boundingBox();
    expect(box!.height).toBeGreaterThan(400);
    const shot = await page.screenshot({ path: path.join(out, `preview-${theme}.png`) });
    expect(shot.length).toBeGreaterThan(10_000);
    await page.getByRole("button", { name: "Close" }).click();
    expect(consoleErrors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("menus stay inside the window and a submenu flips left in the %s theme", async (theme) => {
    await show(theme);
    await page.evaluate(() => window.threadViewPage.openMenu("thread", 999, 759, { threadId: "t1" }));
    const menu = page.locator("[role=menu]:not([data-submenu-portal])");
    await menu.waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector("[role=menu]")!).visibility === "visible");
    const box = (await menu.boundingBox())!;
    expect([Math.round(box.x + box.width), Math.round(box.y + box.height)]).toEqual([1000 - 4, 760 - 4]);
    // The pointer resting on the entry opens its submenu.
    await page.locator("[data-menu-item=apply-label]").hover();
    const sub = page.locator("[data-submenu-portal]");
    await sub.waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-submenu-portal]")!).visibility === "visible");
    const subBox = (await sub.boundingBox())!;
    const entry = (await page.locator("[data-menu-item=apply-label]").boundingBox())!;
    expect(Math.round(subBox.x + subBox.width)).toBe(Math.round(entry.x));
    const look = await painted("[role=menu]");
    expect(look.background).toBe(theme === "light" ? "rgb(255, 255, 255)" : "rgb(24, 24, 27)");
    const shot = await page.screenshot({ path: path.join(out, `menus-${theme}.png`) });
    expect(shot.length).toBeGreaterThan(20_000);
    await page.keyboard.press("Escape");
    expect(consoleErrors).toEqual([]);
  });
});
