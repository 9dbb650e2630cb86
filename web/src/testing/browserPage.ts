/**
 * A page module in headless Chromium for the cases of one `describe`: bundled and launched once,
 * loaded afresh before every case, and every error the page throws failing the case it ran in.
 */
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { bundlePage, type PageBundle } from "./pageBundle";
import { connectChromium } from "./sharedChromium";

export interface BrowserPageOptions {
  /** The page module; it sets `window[ready]` once the case may drive it. */
  entry: URL;
  /** The bundle's global name. */
  bundle: string;
  ready: string;
  viewport: { width: number; height: number };
  /** The document the bundle is loaded into, around the bundle's style sheets. */
  html?: (css: string) => string;
}

const BARE = (css: string) => `<!doctype html><html><head><style>body{margin:0}</style><style>${css}</style></head><body></body></html>`;

/** Registers the hooks; the answer gives the page of the case that is running. */
export function useBrowserPage(o: BrowserPageOptions): () => Page {
  let browser: Browser | undefined;
  let page: Page;
  let built: PageBundle;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    [built, browser] = await Promise.all([bundlePage(o.entry, o.bundle), connectChromium()]);
    page = await browser.newPage({ viewport: o.viewport });
    // A single action can stall for seconds on a two-core machine running every test worker at once;
    // the cases' own time limits still bound a real hang.
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    await page.setContent((o.html ?? BARE)(built.css));
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction((ready) => (window as unknown as Record<string, unknown>)[ready] !== undefined, o.ready);
  });

  afterEach(() => {
    expect(pageErrors.splice(0)).toEqual([]);
  });

  return () => page;
}
