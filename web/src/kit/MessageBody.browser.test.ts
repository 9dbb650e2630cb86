// @vitest-environment node
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../testing/dbPeers";
import { dovecotUnavailable, logoMail, startDovecotPeer, type DovecotPeer } from "../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../testing/hostdBridge";
import { bundlePage, hasChromium, type PageBundle } from "../testing/pageBundle";
import type { MessageBodyProps } from "./MessageBody";
import { connectChromium } from "../testing/sharedChromium";

const hostd = hostdPath();
const noDovecot = dovecotUnavailable();
const ACC = "acc-body";
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
const TALL_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="10" height="700"><rect width="10" height="700" fill="#888"/></svg>`;

const inlineMail = logoMail("firma.example", "Logo", "logo-1", PNG);

describe.skipIf(!hasChromium || !hostd)("MessageBody in Chromium", { timeout: 60_000 }, () => {
  let server: http.Server;
  let images = "";
  const served: string[] = [];
  let dataDir: string;
  let host: HostdBridge;
  let dovecot: DovecotPeer | undefined;
  let browser: Browser;
  let page: Page;

  let bundle: PageBundle;

  beforeAll(async () => {
    server = http.createServer((request, response) => {
      // The page itself comes from here too: a loopback origin is a secure context, as the
      // application's own scheme is.
      if (request.url === "/page") {
        response
          .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
          .end(`<!doctype html><html><head><style>${bundle.css}</style></head><body><script src="/bundle.js"></script></body></html>`);
        return;
      }
      if (request.url === "/bundle.js") {
        response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
        return;
      }
      served.push(request.url ?? "");
      response.setHeader("Cache-Control", "no-store");
      if (request.url?.startsWith("/tall.svg")) response.writeHead(200, { "Content-Type": "image/svg+xml" }).end(TALL_SVG);
      else response.writeHead(200, { "Content-Type": "image/png" }).end(PNG);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    images = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

    [dataDir, dovecot] = await Promise.all([
      migratedDataDir(),
      noDovecot ? undefined : startDovecotPeer([], { folders: [{ name: "Nyheter", messages: [{ text: inlineMail }] }] }),
    ]);
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare(
      `INSERT INTO accounts (id, email, provider, imap_host, imap_port, imap_security, imap_username, imap_password, accept_invalid_certs)
       VALUES (?, 'dariv@example.test', 'imap', ?, ?, 'none', ?, ?, 1)`,
    ).run(ACC, dovecot?.host ?? "127.0.0.1", dovecot?.plain ?? 1, dovecot?.user ?? "u", dovecot?.password ?? "p");
    db.close();
    host = new HostdBridge(hostd!, dataDir);

    bundle = await bundlePage(path.resolve(__dirname, "MessageBody.browserPage.tsx"), "messageBodyPageBundle");
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 800, height: 900 } });
    page.setDefaultTimeout(30_000);
    await page.exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    await page.goto(`${images}/page`);
    await page.waitForFunction(() => window.messageBodyPage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await dovecot?.stop();
    await new Promise((resolve) => server?.close(resolve));
  });

  const show = async (props: MessageBodyProps, theme: "light" | "dark" = "light") => {
    await page.evaluate(([p, t]) => window.messageBodyPage.show(p, t), [props, theme] as const);
    await page.evaluate(() => window.messageBodyPage.frames(3));
  };
  const frame = () => page.frameLocator("iframe");
  const notice = () => page.locator("[role=status]");
  const settle = () => page.waitForTimeout(250);
  const allowlisted = () => {
    const db = new Database(path.join(dataDir, "dariv.db"), { readonly: true });
    try {
      return db.prepare("SELECT account_id, sender_address FROM image_allowlist").all();
    } finally {
      db.close();
    }
  };

  it.each([
    ["a remote image, gated: held back, with the notice", { blockImages: true }, "img", true, false],
    ["a remote style background, gated: held back, no notice", { blockImages: true }, "style", false, false],
    ["a remote image, not gated", { blockImages: false }, "img", false, true],
    ["a remote image of an allow-listed sender", { blockImages: true, senderAllowlisted: true }, "img", false, true],
  ] as const)("%s", async (name, props, kind, bar, loads) => {
    const url = `${images}/a.png?case=${encodeURIComponent(name)}`;
    const html = kind === "img" ? `<p>Hi</p><img src="${url}">` : `<div style="background:url('${url}');height:20px">Hi</div>`;
    await show({ html, ...props });
    await settle();
    expect(await notice().count()).toBe(bar ? 1 : 0);
    expect(served.filter((u) => u === url.slice(images.length)).length > 0).toBe(loads);
    if (kind === "img" && !loads) {
      const img = frame().locator("img");
      expect([await img.getAttribute("src"), await img.getAttribute("data-blocked-src")]).toEqual(["", url]);
    }
  });

  it('"Load images" releases this body only, storing nothing; a new view holds back again', async () => {
    const url = `${images}/a.png?release`;
    const props = { html: `<img src="${url}">`, blockImages: true, senderAddress: "news@shop.example", accountId: ACC };
    await show(props);
    await page.getByRole("button", { name: "Load images" }).click();
    await expect.poll(() => served.includes("/a.png?release")).toBe(true);
    expect(await notice().count()).toBe(0);
    await show(props);
    expect(await notice().count()).toBe(1);
    expect(allowlisted()).toEqual([]);
  });

  it('"Always load from sender" stores the sender once, however often it is pressed', async () => {
    const props = { html: `<img src="${images}/a.png?always">`, blockImages: true, senderAddress: " News@Shop.Example", accountId: ACC };
    for (let press = 0; press < 2; press++) {
      await show(props);
      await page.getByRole("button", { name: "Always load from sender" }).click();
      await expect.poll(() => notice().count()).toBe(0);
    }
    expect(allowlisted()).toEqual([{ account_id: ACC, sender_address: "news@shop.example" }]);
    // Without an account there is nothing to store it under.
    await show({ ...props, accountId: null });
    expect(await page.getByRole("button").allTextContents()).toEqual(["Load images"]);
  });

  it("plain text shows literally in a wrapping block in plain-text colours; HTML that sanitises to nothing shows nothing", async () => {
    await show({ text: `1 < 2 & "three"\nnext line` }, "dark");
    const pre = frame().locator("pre");
    expect(await pre.textContent()).toBe(`1 < 2 & "three"\nnext line`);
    const look = await pre.evaluate((el) => {
      const body = el.ownerDocument.body;
      return [getComputedStyle(el).whiteSpace, getComputedStyle(body).color];
    });
    expect(look).toEqual(["pre-wrap", "rgb(229, 231, 235)"]);

    await show({ html: "<script>alert(1)</script>", text: "the plain text" });
    expect(await frame().locator("body").innerHTML()).toBe("");
  });

  it("the frame grows to its content, and again when a released image arrives", async () => {
    await show({ html: `<p>Top</p><img src="${images}/tall.svg?grow">`, blockImages: true });
    const height = () => page.locator("iframe").evaluate((el) => el.getBoundingClientRect().height);
    const before = await height();
    expect(before).toBeGreaterThan(0);
    expect(before).toBeLessThan(300);
    await page.getByRole("button", { name: "Load images" }).click();
    await expect.poll(height).toBeGreaterThan(700);
  });

  it("a click on a link hands web, mail and phone addresses to the opener and navigates nothing", async () => {
    const links = [
      ["web", "https://example.com/a?b=1"],
      ["mail", "mailto:someone@example.com"],
      ["phone", "tel:+4612345"],
      ["route", "#/settings/general"],
      ["relative", "index.html?compose=1"],
      ["protocol-relative", "//example.com/x"],
      ["script", "javascript:alert(1)"],
    ];
    await show({ html: links.map(([text, href]) => `<p><a href="${href}">${text}</a></p>`).join("") });
    const before = [page.url(), await page.evaluate(() => window.messageBodyPage.frameDocument().URL)];
    for (const [text] of links) await frame().getByText(text!, { exact: true }).click();
    await settle();
    expect(await page.evaluate(() => window.messageBodyPage.opened)).toEqual([
      "https://example.com/a?b=1",
      "mailto:someone@example.com",
      "tel:+4612345",
    ]);
    expect([page.url(), await page.evaluate(() => window.messageBodyPage.frameDocument().URL)]).toEqual(before);
    expect(await frame().getByText("protocol-relative").count()).toBe(1);
  });

  it.skipIf(!!noDovecot)("an inline image shows from the provider's data, with the gate on", async () => {
    await show({
      html: `<p>Hej <img src="cid:logo@firma.example"><img src="cid:missing@firma.example"></p>`,
      blockImages: true,
      accountId: ACC,
      messageId: `imap-${ACC}-Nyheter-1`,
      inlineAttachments: [
        {
          id: "att-1",
          message_id: `imap-${ACC}-Nyheter-1`,
          account_id: ACC,
          filename: "logo.png",
          mime_type: "image/png",
          size: PNG.length,
          gmail_attachment_id: "2",
          content_id: "logo@firma.example",
          is_inline: 1,
          local_path: null,
          cached_at: null,
          cache_size: null,
          imap_part_id: "2",
        },
      ],
    });
    const first = frame().locator("img").first();
    await expect.poll(() => first.getAttribute("src")).toBe(`data:image/png;base64,${PNG.toString("base64")}`);
    expect(await first.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
    expect(await frame().locator("img").nth(1).getAttribute("src")).toBe("cid:missing@firma.example");
    expect(await notice().count()).toBe(0);
  });
});
