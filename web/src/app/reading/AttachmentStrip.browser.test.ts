// @vitest-environment node
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

describe.skipIf(!hasChromium)("attachment strip in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;
  let built: { code: string; css: string };
  const pageErrors: string[] = [];

  beforeAll(async () => {
    [built, browser] = await Promise.all([
      bundlePage(new URL("./AttachmentStrip.browserPage.tsx", import.meta.url), "attachmentStripPageBundle"),
      connectChromium(),
    ]);
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.attachmentStripPage !== undefined);
  });
  afterEach(async () => {
    await page.close();
    expect(pageErrors.splice(0)).toEqual([]);
  });

  it("drags the item, from any of its parts, as a copy of the stored attachment", async () => {
    for (const from of [".v2-attachment", ".v2-attachment-name", ".v2-attachment-icon"]) {
      await page.dragAndDrop(`.v2-attachment >> nth=0 >> ${from === ".v2-attachment" ? "xpath=." : from}`, "#drop-zone");
    }
    const drops = await page.evaluate(() => window.attachmentStripPage.drops());
    expect(drops).toHaveLength(3);
    for (const drop of drops) {
      expect(drop.types).toEqual(["application/x-dariv-attachment"]);
      expect(drop.effectAllowed).toBe("copy");
      expect(JSON.parse(drop.payload)).toEqual({
        accountId: "acc-1",
        messageId: "msg-42",
        attachmentDbId: "att-row-7",
        providerAttachmentId: "2",
        filename: "Offert 2025.pdf",
        mimeType: "application/pdf",
        size: 1572864,
      });
    }
    // The drag always starts at the item, never at a part of it.
    expect(await page.evaluate(() => window.attachmentStripPage.starts())).toEqual(["v2-attachment", "v2-attachment", "v2-attachment"]);
  });

  it("carries a null server id and type as they are", async () => {
    await page.dragAndDrop(".v2-attachment >> nth=1", "#drop-zone");
    const [drop] = await page.evaluate(() => window.attachmentStripPage.drops());
    expect(JSON.parse(drop!.payload)).toMatchObject({ attachmentDbId: "att-row-8", providerAttachmentId: null, mimeType: null, size: 0 });
  });

  it("shows the label, sizes and the tint behind each icon", async () => {
    const look = await page.evaluate(() => ({
      label: document.querySelector(".v2-attachment-strip-label")!.textContent,
      sizes: [...document.querySelectorAll(".v2-attachment-size")].map((e) => e.textContent),
      tints: [...document.querySelectorAll<HTMLElement>(".v2-attachment-icon")].map((e) => getComputedStyle(e).backgroundColor),
    }));
    expect(look.label?.trim()).toBe("2 attachments");
    expect(look.sizes).toEqual(["1.5 MB", "—"]);
    expect(look.tints[0]).toBe("rgba(180, 82, 42, 0.14)");
    expect(look.tints[1]).toBe("rgb(243, 240, 232)");
  });
});
