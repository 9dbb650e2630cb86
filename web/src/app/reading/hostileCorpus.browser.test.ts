// @vitest-environment jsdom
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import { hostileCorpus, plainRemoteImages, type Vector } from "./corpus/hostileCorpus";
import { holdBackRemoteContent, sanitizeMailFragment, sanitizeMailHtml, serializeFragment } from "../../kit/sanitize/sanitizeHtml";
import { connectChromium } from "../../testing/sharedChromium";

/** The application's own document policy, as the host puts it into every page it serves. */
const APP_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "connect-src 'self' blob:",
  "img-src 'self' data: blob: https: http:",
  "font-src 'self' data:",
  "frame-src 'self'",
].join("; ");

const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

/**
 * Vectors whose markup the two parsers read differently, for a reason of their own: Chromium
 * now lets a `select` hold other elements, the HTML parser of jsdom (and of Chromium 102) does
 * not. Both outputs are safe; the runs in Chromium cover them.
 */
const PARSER_DEPENDENT = new Set(["select-style"]);

interface Run {
  page: Page;
  /** Where this run's mail points: "{server}/{run name}". */
  origin: string;
  sentinel: string[];
  requests: string[];
  navigations: string[];
  errors: string[];
  /** Server requests of this run, by phase. */
  blocked: string[];
  released: string[];
  /** The browser's requests to anything but the application, while held back. */
  requestedWhileBlocked: string[];
  openedWhileBlocked: string[];
}

describe.skipIf(!hasChromium)("hostile mail in Chromium", { timeout: 60_000 }, () => {
  let server: http.Server;
  let appServer: http.Server;
  let bundle: PageBundle;
  let browser: Browser;
  const served: string[] = [];
  let underPolicy: Run;
  let withoutPolicy: Run;

  async function listen(s: http.Server): Promise<string> {
    await new Promise<void>((resolve) => s.listen(0, "127.0.0.1", resolve));
    return `http://127.0.0.1:${(s.address() as AddressInfo).port}`;
  }

  /** A page of the application's origin, under its policy or none, with the corpus page loaded. */
  async function open(app: string, name: string, mailServer: string): Promise<Run> {
    const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
    const run: Run = {
      page,
      origin: `${mailServer}/${name}`,
      sentinel: [],
      requests: [],
      navigations: [],
      errors: [],
      blocked: [],
      released: [],
      requestedWhileBlocked: [],
      openedWhileBlocked: [],
    };
    page.on("pageerror", (error) => run.errors.push(error.message));
    page.on("request", (request) => {
      const url = request.url();
      if (!url.startsWith(`${app}/`) && !/^(data|blob|about):/.test(url)) run.requests.push(url);
    });
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame() && frame.url() !== `${app}/${name}`) run.navigations.push(frame.url());
    });
    await page.exposeFunction("__sentinel", (vector: string) => run.sentinel.push(vector));
    await page.goto(`${app}/${name}`);
    await page.waitForFunction(() => window.corpusPage !== undefined);
    // The instrument itself: a script that runs is heard.
    await page.evaluate(() => (window as unknown as { __sentinel(name: string): Promise<void> }).__sentinel("probe"));
    if (run.sentinel.splice(0).join() !== "probe") throw new Error("the sentinel does not report");
    return run;
  }

  /** Renders, lets everything that could load or run have its chance, and clicks every link. */
  async function exercise(run: Run, remoteAllowed: boolean): Promise<void> {
    const vectors = [...hostileCorpus(run.origin), ...plainRemoteImages(run.origin)];
    await run.page.evaluate(([v, allowed]) => window.corpusPage.render(v, allowed), [vectors, remoteAllowed] as const);
    await run.page.evaluate(() => window.corpusPage.frames(5));
    await run.page.waitForTimeout(500);
    await run.page.evaluate(() => window.corpusPage.clickAllLinks());
    await run.page.waitForTimeout(300);
  }

  const servedTo = (run: Run) => served.filter((url) => url.startsWith(new URL(run.origin).pathname + "/"));

  async function blockedThenReleased(run: Run): Promise<void> {
    await exercise(run, false);
    run.blocked = servedTo(run);
    run.requestedWhileBlocked = [...run.requests];
    run.openedWhileBlocked = await run.page.evaluate(() => window.corpusPage.openerCalls());
    await run.page.evaluate(() => window.corpusPage.clear());
    await exercise(run, true);
    await run.page.waitForTimeout(300);
    run.released = servedTo(run).slice(run.blocked.length);
  }

  beforeAll(async () => {
    server = http.createServer((request, response) => {
      served.push(request.url ?? "");
      response.setHeader("Cache-Control", "no-store");
      if (request.url?.includes("/img/")) {
        response.writeHead(200, { "Content-Type": "image/png" }).end(PNG);
        return;
      }
      // Whatever asked for this, were it ever run, it reports.
      response.writeHead(200, { "Content-Type": "text/html" }).end(`<script>top.__sentinel("served ${request.url}")</script>`);
    });
    // The application's pages come from another loopback origin, so that the browser treats the
    // mail's server as any other site and not as a private network the page may not reach.
    appServer = http.createServer((request, response) => {
      const url = request.url ?? "";
      if (url === "/bundle.js") response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
      else if (url === "/bundle.css") response.writeHead(200, { "Content-Type": "text/css" }).end(bundle.css);
      else {
        const meta = url === "/policy" ? `<meta http-equiv="Content-Security-Policy" content="${APP_POLICY}">` : "";
        response
          .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
          .end(`<!doctype html><html><head>${meta}<link rel="stylesheet" href="/bundle.css"></head><body><script src="/bundle.js"></script></body></html>`);
      }
    });
    const [mailServer, app] = await Promise.all([listen(server), listen(appServer)]);
    [bundle, browser] = await Promise.all([
      bundlePage(path.resolve(__dirname, "corpus/corpus.browserPage.tsx"), "corpusPageBundle"),
      connectChromium(),
    ]);
    [underPolicy, withoutPolicy] = await Promise.all([open(app, "policy", mailServer), open(app, "none", mailServer)]);
    await Promise.all([blockedThenReleased(underPolicy), blockedThenReleased(withoutPolicy)]);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all([server, appServer].map((s) => new Promise((resolve) => s?.close(resolve))));
  });

  it.each([
    ["under the application's policy", () => underPolicy],
    ["without any policy, the gate alone", () => withoutPolicy],
  ])("%s: nothing runs, nothing loads while held back; released, the plain images load", (_name, which) => {
    const run = which();
    expect(run.sentinel).toEqual([]);
    expect(run.blocked).toEqual([]);
    expect(run.requestedWhileBlocked).toEqual([]);
    expect(run.navigations).toEqual([]);
    expect(run.errors).toEqual([]);
    // Only links with an address of their own went to the system's handler.
    for (const url of run.openedWhileBlocked) expect(url).toMatch(/^(https?|mailto|tel):/);

    for (const image of ["plain-img", "plain-img-single"]) {
      // One load in the window's document, one in the frame's.
      expect(run.released.filter((url) => url.endsWith(`/img/${image}.png`)).length).toBeGreaterThanOrEqual(2);
    }
  });

  it("jsdom and Chromium sanitise and gate the corpus alike", async () => {
    const corpus = hostileCorpus("http://127.0.0.1:1/x").filter((vector) => !PARSER_DEPENDENT.has(vector.name));
    const inChromium = await withoutPolicy.page.evaluate((v) => window.corpusPage.sanitizeAll(v), corpus);
    const inJsdom = corpus.map((vector: Vector) => {
      const fragment = sanitizeMailFragment(vector.html);
      const heldBack = holdBackRemoteContent(fragment);
      return { name: vector.name, sanitized: sanitizeMailHtml(vector.html), gated: serializeFragment(fragment), heldBack };
    });
    expect(inJsdom).toEqual(inChromium);
  });
});
