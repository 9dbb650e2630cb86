// @vitest-environment node
import { existsSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectChromium } from "../../testing/sharedChromium";

const executablePath = process.env.CHROMIUM ?? "/usr/bin/chromium";

// The capture as it ships, bundled for the browser, behind a bridge that records what the page
// asks the host to open.
async function bundle(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: new URL("./externalLinks.ts", import.meta.url).pathname, formats: ["iife"], name: "links" },
    },
  });
  const result = Array.isArray(out) ? out[0] : out;
  if (!result || !("output" in result)) throw new Error("unexpected build result");
  return result.output[0].type === "chunk" ? result.output[0].code : "";
}

const BRIDGE = `
  window.opened = [];
  window.__DARIV_BRIDGE__ = {
    invoke(name, argsJson) {
      window.opened.push([name, JSON.parse(argsJson)]);
      return Promise.resolve(null);
    },
    onEvent() {},
  };`;

const PAGE = `<!doctype html><html><body>
  <a id="web" href="https://example.org/a">web</a>
  <a id="mail" href="MAILTO:someone@example.org">mail</a>
  <a id="frag" href="#section">fragment</a>
  <div data-allow-navigation><a id="allowed" href="https://example.org/b">allowed</a></div>
  <a id="nested" href="tel:+4612345"><span id="inner">call</span></a>
  <div id="section"></div>
</body></html>`;

describe.skipIf(!existsSync(executablePath))("external link capture in Chromium", { timeout: 30_000 }, () => {
  let browser: Browser;
  let page: Page;
  let code: string;

  beforeAll(async () => {
    code = await bundle();
    browser = await connectChromium();
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
  });

  async function freshPage(): Promise<Page> {
    page = await browser.newPage();
    await page.route("https://app.test/**", (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
    await page.goto("https://app.test/index.html");
    await page.addScriptTag({ content: `${BRIDGE}\n${code}\nlinks.installExternalLinkCapture();` });
    return page;
  }

  it.each([
    ["#web", "https://example.org/a"],
    ["#mail", "mailto:someone@example.org"],
    ["#inner", "tel:+4612345"],
  ])("a click on %s opens %s outside and leaves the page where it is", async (selector, url) => {
    const p = await freshPage();
    await p.click(selector);
    await p.waitForFunction(() => (window as unknown as { opened: unknown[] }).opened.length > 0);
    expect(await p.evaluate(() => (window as unknown as { opened: unknown[] }).opened)).toEqual([
      ["plugin:opener|open_url", { url }],
    ]);
    expect(p.url()).toBe("https://app.test/index.html");
    await p.close();
  });

  it.each([
    ["#frag", "https://app.test/index.html#section"],
    ["#allowed", "https://example.org/b"],
  ])("a click on %s navigates normally", async (selector, target) => {
    const p = await freshPage();
    await page.route("https://example.org/**", (route) => route.fulfill({ contentType: "text/html", body: "<p>away</p>" }));
    await p.click(selector);
    await p.waitForURL(target);
    expect(await p.evaluate(() => (window as unknown as { opened?: unknown[] }).opened ?? [])).toEqual([]);
    await p.close();
  });

  it("does nothing special on a right-click", async () => {
    const p = await freshPage();
    await p.click("#web", { button: "right" });
    await p.waitForTimeout(100);
    expect(await p.evaluate(() => (window as unknown as { opened: unknown[] }).opened)).toEqual([]);
    expect(p.url()).toBe("https://app.test/index.html");
    await p.close();
  });
});
