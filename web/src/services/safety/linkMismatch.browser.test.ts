// @vitest-environment node
/**
 * The link check in headless Chromium, bundled as the application ships it (lowered for the web
 * view's Chromium 102): the engine's own HTML parser and URL rules (punycode of a look-alike
 * name among them) over the same scam-shaped mail the jsdom cases read.
 */
import fs from "node:fs";
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { serveBundle, type ServedPage } from "../../testing/loopbackPage";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

vi.setConfig({ testTimeout: 90_000, hookTimeout: 120_000 });

const fixture = (name: string) => fs.readFileSync(path.join(__dirname, "__fixtures__", name), "utf8");

describe.skipIf(!hasChromium && process.env.CI !== "true")("the link check in the web view's engine", () => {
  let served: ServedPage;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    const [bundle, chromium] = await Promise.all([bundlePage(new URL("./linkMismatch.browserPage.ts", import.meta.url), "linkMismatch"), connectChromium()]);
    browser = chromium;
    served = await serveBundle(bundle);
    page = await browser.newPage();
    page.setDefaultTimeout(30_000);
    await page.goto(served.url);
    await page.waitForFunction(() => window.detectLinkMismatch !== undefined);
  });

  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });

  it.each<[string, boolean]>([
    [fixture("bank-notice.html"), true],
    [fixture("parcel-homograph.html"), true],
    [fixture("invoice-display-name.html"), true],
    [fixture("newsletter-clean.html"), false],
    ['<a href="https://\u0430pple.example/">Apple</a>', true],
    ['<a href="https://tickets.example.com/a">www.example.com</a>', false],
  ])("case %#", async (html, deceptive) => {
    expect(await page.evaluate((h) => window.detectLinkMismatch!(h), html)).toBe(deceptive);
  });
});
