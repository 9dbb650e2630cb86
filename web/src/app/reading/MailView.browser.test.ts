// @vitest-environment node
/**
 * The reading pane in Chromium on the real host: what it lets a newsletter fetch from the
 * network, which threads get an unsubscribe control, and how the threat notice and the
 * invitation cards paint.
 */
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path, { join } from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import { listThread } from "../../testing/threadRecords";
import type { V2Thread } from "../list/useV2Threads";
import type { ThreadMessage } from "./threadMessages";
import { connectChromium } from "../../testing/sharedChromium";

const hostd = hostdPath();
const ACC = "acc-pane";
const SHOTS = join(tmpdir(), "dariv-reading-pane");
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
const invite = (name: string) => readFileSync(new URL(`./__fixtures__/invites/${name}`, import.meta.url), "utf8");

const thread = (id: string, subject: string): V2Thread =>
  listThread(id, { accountId: ACC, subjectNormalized: subject });

function newsletter(threadId: string, sender: string, imageUrl: string, date = Date.UTC(2026, 11, 14, 9)): ThreadMessage {
  return {
    id: `${threadId}-m1`,
    threadId,
    messageIdHeader: null,
    inReplyTo: null,
    references: [],
    from: { name: "Weekly News", email: sender },
    to: [{ name: "Me", email: "me@example.test" }],
    subject: "This week",
    preview: "This week in the shop",
    bodyHtml: `<p>This week in the shop.</p><img src="${imageUrl}" alt="banner" width="200" height="60">`,
    date,
    attachments: [],
    listUnsubscribe: { httpUrl: "https://news.example/unsubscribe" },
    listUnsubscribeRaw: "<https://news.example/unsubscribe>",
    authRaw: null,
  };
}

describe.skipIf(!hasChromium || !hostd)("reading pane in Chromium", { timeout: 60_000 }, () => {
  let server: http.Server;
  let origin = "";
  const served: string[] = [];
  let dataDir: string;
  let host: HostdBridge;
  let browser: Browser;
  let page: Page;
  let bundle: PageBundle;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    server = http.createServer((request, response) => {
      // The page comes from the same loopback origin: a secure context, as the application's scheme is.
      if (request.url === "/page") {
        response
          .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
          .end(`<!doctype html><html><head><style>body{margin:0}</style><style>${bundle.css}</style></head><body><script src="/bundle.js"></script></body></html>`);
        return;
      }
      if (request.url === "/bundle.js") {
        response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
        return;
      }
      served.push(request.url ?? "");
      response.writeHead(200, { "Content-Type": "image/png", "Cache-Control": "no-store" }).end(PNG);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

    dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES (?, 'me@example.test', 'imap')").run(ACC);
    for (const [id, label] of [["t-inbox", "INBOX"], ["t-spam", "SPAM"]] as const) {
      db.prepare("INSERT INTO threads (id, account_id, subject, last_message_at) VALUES (?, ?, 'This week', 0)").run(id, ACC);
      db.prepare("INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES (?, ?, ?)").run(id, ACC, label);
    }
    db.close();
    host = new HostdBridge(hostd!, dataDir);

    bundle = await bundlePage(new URL("./MailView.browserPage.tsx", import.meta.url), "mailViewPageBundle");
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 820, height: 900 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    await page.goto(`${origin}/page`);
    await page.waitForFunction(() => window.mailViewPage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await new Promise((resolve) => server?.close(resolve));
  });

  afterEach(async () => {
    await page.evaluate(() => window.mailViewPage.close());
    expect(pageErrors.splice(0)).toEqual([]);
  });

  const show = async (t: V2Thread, messages: ThreadMessage[], options: { threat?: { level: string; signals: string[] }; dark?: boolean } = {}) => {
    await page.evaluate(([a, b, c]) => window.mailViewPage.show(a, b, c), [t, messages, options] as const);
    await page.evaluate(() => window.mailViewPage.frames(3));
  };
  const banner = () => page.locator(".v2-mailview-remote");
  // Long enough for the setting, the allow-list and an image request to have happened if they were going to.
  const settle = () => page.waitForTimeout(300);
  const fetched = (url: string) => served.filter((u) => u === url.slice(origin.length)).length;

  it('makes no request for a newsletter until "Load images", and only for this thread', async () => {
    const url = `${origin}/banner.png?load`;
    await show(thread("t-inbox", "This week"), [newsletter("t-inbox", "news@shop.example", url)]);
    await expect.poll(() => banner().textContent()).toContain("Images hidden to protect your privacy. 1 item held back");
    await settle();
    expect(fetched(url)).toBe(0);

    await page.getByRole("button", { name: "Load images" }).click();
    await expect.poll(() => fetched(url)).toBe(1);
    expect(await banner().count()).toBe(0);

    // Closed and opened again: nothing was stored, so it holds back again.
    await page.evaluate(() => window.mailViewPage.close());
    await show(thread("t-inbox", "This week"), [newsletter("t-inbox", "news@shop.example", url)]);
    await expect.poll(() => banner().count()).toBe(1);
    await settle();
    expect(fetched(url)).toBe(1);
  });

  it('loads without a click after "Always load from sender"', async () => {
    const url = `${origin}/banner.png?always`;
    const messages = [newsletter("t-inbox", "Offers@Deals.Example", url)];
    await show(thread("t-inbox", "This week"), messages);
    await page.getByRole("button", { name: "Always load from sender" }).click();
    await expect.poll(() => fetched(url)).toBe(1);

    await page.evaluate(() => window.mailViewPage.close());
    await show(thread("t-inbox", "This week"), messages);
    // Chromium may answer the second load from its own image cache: what counts is that the
    // image is in place, loaded, with no banner asking first.
    const image = page.locator(`.v2-msg img[src="${url}"]`);
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(1);
    expect(await banner().count()).toBe(0);
  });

  it('loads at once when the setting is "false"', async () => {
    const url = `${origin}/banner.png?setting`;
    await page.evaluate(() => window.mailViewPage.setSetting("block_remote_images", "false"));
    try {
      await show(thread("t-inbox", "This week"), [newsletter("t-inbox", "other@list.example", url)]);
      await expect.poll(() => fetched(url)).toBe(1);
      expect(await banner().count()).toBe(0);
    } finally {
      await page.evaluate(() => window.mailViewPage.setSetting("block_remote_images", "true"));
    }
  });

  it("offers no unsubscribe control in a thread labelled spam", async () => {
    const url = `${origin}/banner.png?spam`;
    await show(thread("t-inbox", "This week"), [newsletter("t-inbox", "news@shop.example", url)]);
    await expect.poll(() => page.locator(".v2-mailview-unsubscribe").count()).toBe(1);
    await page.evaluate(() => window.mailViewPage.close());

    await show(thread("t-spam", "This week"), [newsletter("t-spam", "news@shop.example", url)]);
    await expect.poll(() => banner().count()).toBe(1);
    await settle();
    expect(await page.locator(".v2-mailview-unsubscribe").count()).toBe(0);
    expect(await page.getByText(/unsubscribe/i).count()).toBe(0);
  });

  it("paints the threat notice in light and dark", async () => {
    const threat = { level: "danger", signals: ["spoofed_sender", "risky_attachment", "link_mismatch"] };
    const message = { ...newsletter("t-inbox", "it-support@examp1e.test", `${origin}/x.png?threat`), listUnsubscribe: null };
    const shots: Buffer[] = [];
    for (const dark of [false, true]) {
      await show(thread("t-inbox", "Your mailbox is full"), [message], { threat, dark });
      const notice = page.locator(".v2-mailview-threat");
      const shot = await notice.screenshot();
      writeFileSync(join(SHOTS, `threat-${dark ? "dark" : "light"}.png`), shot);
      shots.push(shot);
      const look = await notice.evaluate((el) => ({
        background: getComputedStyle(el).backgroundColor,
        border: getComputedStyle(el).borderTopColor,
        icon: el.querySelector("svg")!.getAttribute("stroke"),
        delete: getComputedStyle(el.querySelector(".v2-mailview-threat-delete")!).color,
        text: getComputedStyle(el).color,
      }));
      expect(look).toMatchObject({
        background: "rgba(166, 61, 34, 0.1)",
        border: "rgba(166, 61, 34, 0.45)",
        icon: "#A63D22",
        delete: "rgb(166, 61, 34)",
      });
      expect(look.text).toBe(dark ? "rgb(232, 232, 228)" : "rgb(26, 26, 26)");
      await notice.getByRole("button", { name: "Delete the mail" }).click();
    }
    expect(shots[0]!.equals(shots[1]!)).toBe(false);
    expect(await page.evaluate(() => window.mailViewPage.calls.splice(0))).toEqual(["trash", "trash"]);
  });

  // Each card's sheet reaches its own body alone: the other card reads as it does beside a card
  // without any sheet, in either place of the conversation.
  it.each([
    { sheet: "p { color: white }", place: "newest", own: { color: "rgb(255, 255, 255)", display: "block" } },
    { sheet: "p { color: white }", place: "earlier", own: { color: "rgb(255, 255, 255)", display: "block" } },
    { sheet: "* { display:none }", place: "newest", own: { display: "none" } },
    { sheet: "* { display:none }", place: "earlier", own: { display: "none" } },
    // Scoped once already, as a quoted mail of this window carries it: still its own card's rule.
    { sheet: ".v2-mail-body p { color: rgb(0, 128, 0) }", place: "earlier", own: { color: "rgb(0, 128, 0)", display: "block" } },
  ] as const)("confines $sheet in the $place card to that card", async ({ sheet, place, own }) => {
    const card = (id: string, date: number, css: string | null): ThreadMessage => ({
      ...newsletter("t-inbox", `${id}@shop.example`, `${origin}/x.png?${id}`, date),
      id,
      listUnsubscribe: null,
      preview: `Card ${id}`,
      bodyHtml: `${css === null ? "" : `<style>${css}</style>`}<p class="probe-${id}">Card ${id}</p>`,
    });
    const hostile = place === "newest" ? "new" : "old";
    const other = hostile === "new" ? "old" : "new";
    const look = async (sheetOf: (id: string) => string | null) => {
      await show(thread("t-inbox", "Two cards"), [card("old", Date.UTC(2026, 11, 13, 9), sheetOf("old")), card("new", Date.UTC(2026, 11, 14, 9), sheetOf("new"))]);
      await page.locator(".v2-msg.is-collapsed").click();
      await expect.poll(() => page.locator(".v2-msg .v2-mail-body").count()).toBe(2);
      const result = await page.evaluate(() =>
        Object.fromEntries(
          ["old", "new"].map((id) => {
            const p = document.querySelector(`.v2-mail-body .probe-${id}`)!;
            const s = getComputedStyle(p);
            return [id, { color: s.color, display: s.display, card: p.closest(".v2-mail-body")!.getAttribute("data-mail-card") }];
          }),
        ),
      );
      await page.evaluate(() => window.mailViewPage.close());
      return result;
    };
    const plain = await look(() => null);
    const styled = await look((id) => (id === hostile ? sheet : null));
    expect(styled[hostile]).toMatchObject(own);
    expect({ color: styled[other]!.color, display: styled[other]!.display }).toEqual({ color: plain[other]!.color, display: plain[other]!.display });
    expect(styled.old!.card).not.toBe(styled.new!.card);
  });

  it("paints the three invitation cards", async () => {
    const files = [
      { id: "req", text: invite("request.ics"), from: "cecilia@example.test", subject: "Inbjudan: Planning" },
      { id: "rep", text: invite("reply-declined.ics"), from: "bo@example.test", subject: "Declined: Planning" },
      { id: "can", text: invite("cancel.ics"), from: "cecilia@example.test", subject: "Cancelled: Planning" },
    ];
    for (const dark of [false, true]) {
      await page.evaluate(([acc, f, d]) => window.mailViewPage.showInvitations(acc, f, d), [ACC, files, dark] as const);
      for (const id of ["invitation-card", "meeting-response-card", "meeting-cancelled-card"]) {
        await expect.poll(() => page.getByTestId(id).count()).toBe(1);
      }
      await page.evaluate(() => window.mailViewPage.frames(3));
      const sheet = page.locator(".v2-invitation-sheet");
      const shot = await sheet.screenshot();
      writeFileSync(join(SHOTS, `invitations-${dark ? "dark" : "light"}.png`), shot);
      // Every icon of the cards at text size: an unsized one fills the card.
      const icons = await page.$$eval(".v2-invite svg", (svgs) => svgs.map((svg) => Math.round(svg.getBoundingClientRect().width)));
      expect(icons.length).toBeGreaterThanOrEqual(6);
      expect(Math.max(...icons)).toBeLessThanOrEqual(18);
    }
  });
});
