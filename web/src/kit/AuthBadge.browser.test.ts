// @vitest-environment node
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundlePage, hasChromium } from "../testing/pageBundle";
import { connectChromium } from "../testing/sharedChromium";

const RESULTS = JSON.stringify({
  spf: { result: "pass", detail: "sender SPF authorized" },
  dkim: { result: "fail", detail: null },
  dmarc: { result: "pass", detail: null },
  aggregate: "warning",
});

describe.skipIf(!hasChromium)("AuthBadge tooltip in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    const bundle = await bundlePage(path.resolve(__dirname, "AuthBadge.browserPage.tsx"), "authBadgePageBundle");
    browser = await connectChromium();
    page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    page.setDefaultTimeout(30_000);
    await page.setContent(`<!doctype html><html><head></head><body></body></html>`);
    await page.addScriptTag({ content: bundle.code });
    await page.waitForFunction(() => window.authBadgePage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
  });

  const hoverTooltip = async (themed: boolean) => {
    await page.mouse.move(0, 0);
    await page.evaluate(([r, t]) => window.authBadgePage.show(r, t), [RESULTS, themed] as const);
    await page.hover("[role=img]");
    const tip = page.locator("[role=tooltip]");
    await tip.waitFor();
    return page.evaluate(() => {
      const badge = document.querySelector("[role=img]")!.getBoundingClientRect();
      const el = document.querySelector<HTMLElement>("[role=tooltip]")!;
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // What is really painted at the tooltip's centre: nothing covers or clips it.
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        badge: { top: badge.top, centre: badge.left + badge.width / 2 },
        box: { top: box.top, bottom: box.bottom, centre: box.left + box.width / 2 },
        text: el.innerText,
        opacity: style.opacity,
        background: style.backgroundColor,
        color: style.color,
        border: style.borderTopColor,
        hitIsTooltip: hit === el,
        insideScroller: document.getElementById("scroller")!.contains(el),
      };
    });
  };

  it("sits centred 6 px above the badge in the window, outside the scrolled and faded header", async () => {
    const shown = await hoverTooltip(false);
    expect(shown.text).toBe("SPF: pass (sender SPF authorized)\nDKIM: fail\nDMARC: pass");
    expect(shown.insideScroller).toBe(false);
    expect(shown.opacity).toBe("1");
    expect(shown.box.bottom).toBeCloseTo(shown.badge.top - 6, 0);
    expect(shown.box.centre).toBeCloseTo(shown.badge.centre, 0);
    // The badge sits 20 px below the scroller's top; the tooltip rises above that edge unclipped.
    expect(shown.box.top).toBeLessThan(120);
    // It ignores the pointer, so what is found at its centre is whatever lies under it.
    expect(shown.hitIsTooltip).toBe(false);

    await page.mouse.move(0, 0);
    await page.locator("[role=tooltip]").waitFor({ state: "detached" });
  });

  it.each([
    [false, { background: "rgb(26, 26, 26)", color: "rgb(255, 255, 255)", border: "rgba(255, 255, 255, 0.1)" }],
    [true, { background: "rgb(250, 250, 240)", color: "rgb(20, 30, 40)", border: "rgb(200, 0, 0)" }],
  ])("takes the window's colours when it defines them (%s), else its own", async (themed, colours) => {
    const shown = await hoverTooltip(themed);
    expect({ background: shown.background, color: shown.color, border: shown.border }).toEqual(colours);
  });
});
