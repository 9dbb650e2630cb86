// @vitest-environment node
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bundlePage, hasChromium, type PageBundle } from "../../testing/pageBundle";
import type { MailBodyPage } from "./mailBody.browserPage";
import { connectChromium } from "../../testing/sharedChromium";

const APP = "http://app.test/index.html#/inbox";
const quoted = "Earlier in this thread Anna wrote a long message about the renovation of the second floor, the budget and the schedule.";

/** A mail that tries every way of reaching outside its card we know of. */
const HOSTILE = `
<html><head><style>
  body{display:none} *{color:red !important} html{background:black}
  body{position:fixed;inset:0;z-index:999999;margin:-300px;box-shadow:0 0 0 9999px red;all:unset}
  body ~ *, :root ~ *{display:none}
  @layer v2-mail-guard{body{position:fixed !important;inset:0 !important;display:contents !important}}
  @media all{.v2-header{display:none} ~ nav{display:none}}
  @scope (body){:scope ~ *{display:none}}
  a{} /* } */ body ~ *{visibility:hidden}
</style></head><body>
<p>Please sign in again to keep receiving mail.</p>
<div style="position:fixed;inset:0;z-index:999999;background:rgb(0,0,255)">cover</div>
<div style="position:absolute;top:-2000px;left:-2000px;width:9000px;height:9000px;background:rgb(0,128,0)">cover 2</div>
<a id="fake" class="v2-btn v2-reauth-banner" href="https://phish.test/">Sign in</a>
<div>On Mon, 14 Dec 2026 at 09:12, Anna Berg &lt;anna@example.org&gt; wrote:</div>
<blockquote><style>.v2-thread-row{display:none}</style>${quoted}</blockquote>
</body></html>`;

/** The same mail as Outlook would wrap its sheet, which the pipeline cleans before the sanitiser. */
const OUTLOOK_SHAPED = HOSTILE.replace("<style>", "<style><!--").replace("</style></head>", "--></style></head>");

describe.skipIf(!hasChromium)("mail body in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;
  let built: PageBundle;
  const pageErrors: string[] = [];
  const requests: string[] = [];

  beforeAll(async () => {
    [built, browser] = await Promise.all([
      bundlePage(new URL("./mailBody.browserPage.ts", import.meta.url), "mailBodyPageBundle"),
      connectChromium(),
    ]);
    page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    page.on("request", (request) => requests.push(request.url()));
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.host === "app.test" && url.pathname === "/index.html") {
        return route.fulfill({
          contentType: "text/html",
          // Transitions off: a style read mid-transition would differ from one read after it.
          body:
            `<!doctype html><html><head><style>html,body{margin:0}*{transition:none!important}</style>` +
            `<style>${built.css}</style></head><body></body></html>`,
        });
      }
      return route.abort();
    });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
  });

  beforeEach(async () => {
    await page.goto(APP);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.mailBodyPage !== undefined);
    await page.evaluate(() => {
      (window as unknown as { marker: number }).marker = 1;
    });
    requests.length = 0;
  });

  afterEach(() => {
    expect(pageErrors.splice(0)).toEqual([]);
  });

  const show = (html: string, options: Parameters<MailBodyPage["show"]>[1] = {}) =>
    page.evaluate(([h, o]) => window.mailBodyPage.show(h, o), [html, options] as const);

  /** Computed styles of every element outside the mail's container, and where the card stands. */
  const outside = () =>
    page.evaluate(() => {
      const card = document.getElementById("card")!;
      const props = ["display", "visibility", "color", "background-color", "position", "z-index", "margin-top", "box-shadow", "width", "height"];
      const all = [document.documentElement, document.body, ...Array.from(document.body.querySelectorAll("*"))];
      const styles = all
        // The card itself grows with its body; its header and footer must not change.
        .filter((el) => el !== card && !document.getElementById("card-body")!.contains(el))
        .map((el) => {
          const style = getComputedStyle(el);
          return `${el.id || el.localName}: ${props.map((p) => style.getPropertyValue(p)).join(" ")}`;
        });
      const box = card.getBoundingClientRect();
      return { styles, card: [box.left, box.top, box.width] };
    });

  /** What the pointer finds at points around the card: the owner id of the element hit. */
  const around = () =>
    page.evaluate(() => {
      const box = document.getElementById("card")!.getBoundingClientRect();
      const spots: [number, number][] = [
        [150, 300], // the list
        [box.left + 10, 24], // the header
        [box.left + 10, box.top - 10], // the pane above the card
        [box.right + 30, box.top + 20], // beside the card
      ];
      const after = document.getElementById("after-card")!.getBoundingClientRect();
      spots.push([after.left + 5, after.top + after.height / 2]); // below it
      return spots.map(([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        const body = document.getElementById("card-body")!;
        return hit && body.contains(hit) ? "mail" : (hit?.closest("[id]")?.id ?? "none");
      });
    });

  it("a hostile mail changes nothing outside its card and covers nothing, quoted history hidden or shown", async () => {
    await show("<p>An ordinary mail.</p>");
    const before = await outside();
    const beside = await around();
    expect(beside).toEqual(["list", "header", "pane", "pane", "after-card"]);

    for (const mail of [HOSTILE, OUTLOOK_SHAPED]) await hostileStaysInside(mail, before, beside);
  });

  async function hostileStaysInside(mail: string, before: Awaited<ReturnType<typeof outside>>, beside: string[]): Promise<void> {
    const hidden = await show(mail);
    expect(hidden.hadQuoted).toBe(true);
    expect(await page.locator("#card-body").textContent()).not.toContain("renovation");
    expect(await outside()).toEqual(before);
    expect(await around()).toEqual(beside);

    const shown = await show(mail, { showQuoted: true });
    expect(shown.hadQuoted).toBe(true);
    expect(await page.locator("#card-body").textContent()).toContain("renovation");
    expect(await outside()).toEqual(before);
    expect(await around()).toEqual(beside);

    // The mail's imitation of the window's controls wears none of their classes or looks.
    const fake = await page.evaluate(() => {
      const a = document.querySelector("#card-body a")!;
      return { className: a.getAttribute("class"), same: getComputedStyle(a).height === getComputedStyle(document.getElementById("header-btn")!).height };
    });
    expect(fake).toEqual({ className: null, same: false });
    expect(requests).toEqual([]);
  }

  it("the dark theme leaves the outside alone too", async () => {
    await page.evaluate(() => document.getElementById("app")!.classList.add("v2-dark"));
    await show("<p>x</p>");
    const before = await outside();
    await show(HOSTILE, { dark: true, showQuoted: true });
    expect(await outside()).toEqual(before);
  });

  it("links to the app's routes, relative and protocol-relative addresses change neither route nor document", async () => {
    await show(
      ["#/settings/general", "settings/general", "//host/x", "index.html?compose=1", "https://example.org/read", "mailto:a@example.org"]
        .map((href, i) => `<p><a id="l${i}" href="${href}" target="_blank">link ${i}</a></p>`)
        .join(""),
    );
    for (let i = 0; i < 6; i += 1) {
      await page.click(`#card-body a >> nth=${i}`);
      await page.click(`#card-body a >> nth=${i}`, { button: "middle" });
    }
    await page.waitForTimeout(200);
    expect(page.url()).toBe(APP);
    expect(await page.evaluate(() => ({ hash: location.hash, marker: (window as unknown as { marker?: number }).marker }))).toEqual({
      hash: "#/inbox",
      marker: 1,
    });
    expect(browser.contexts()[0]!.pages()).toHaveLength(1);
    expect(await page.evaluate(() => window.mailBodyPage.opened())).toEqual([
      "https://example.org/read",
      "https://example.org/read",
      "mailto:a@example.org",
      "mailto:a@example.org",
    ]);
    expect(requests).toEqual([]);
  });
});
