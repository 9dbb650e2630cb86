// @vitest-environment node
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

function rgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

const THEMES = {
  light: { elevated: rgb("#FFFFFF"), text: rgb("#1A1A1A"), muted: rgb("#56564E"), accent: rgb("#B4522A"), strong: rgb("#C9C3B2") },
  dark: { elevated: rgb("#15181B"), text: rgb("#E8E8E4"), muted: rgb("#A8A8A0"), accent: rgb("#D27A52"), strong: rgb("#3A3D40") },
};
const DANGER = rgb("#9E2B2B");
const SUCCESS = rgb("#3F6B45");

describe.skipIf(!hasChromium)("toast stack in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    const [built, launched] = await Promise.all([
      bundlePage(new URL("./ToastStack.browserPage.tsx", import.meta.url), "toastStackPageBundle"),
      connectChromium(),
    ]);
    browser = launched;
    page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.toastPage !== undefined);
    await page.evaluate(() => window.toastPage.showAll());
    // Let the entry animation finish so colours and boxes are final.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    expect(pageErrors).toEqual([]);
  });

  /** Per toast, oldest first: its box and the colours that tell the kinds apart. */
  const look = () =>
    page.evaluate(() => {
      const stack = document.querySelector(".v2-toast-stack")!;
      const s = getComputedStyle(stack);
      return {
        stack: { right: innerWidth - stack.getBoundingClientRect().right, bottom: innerHeight - stack.getBoundingClientRect().bottom, z: s.zIndex },
        toasts: Array.from(document.querySelectorAll<HTMLElement>(".v2-toast")).map((el) => {
          const t = getComputedStyle(el);
          const icon = el.querySelector(".v2-toast-icon");
          const subject = el.querySelector(".v2-toast-subject");
          return {
            width: el.getBoundingClientRect().width,
            background: t.backgroundColor,
            border: [t.borderLeftWidth, t.borderLeftColor],
            title: getComputedStyle(el.querySelector(".v2-toast-sender")!).color,
            icon: icon ? getComputedStyle(icon).color : null,
            subjectLines: subject ? Math.round(subject.getBoundingClientRect().height / parseFloat(getComputedStyle(subject).lineHeight)) : 0,
            subjectColor: subject ? getComputedStyle(subject).color : null,
          };
        }),
      };
    });

  it.each(["light", "dark"] as const)("draws every kind in the %s theme", async (theme) => {
    const c = THEMES[theme];
    await page.evaluate(async (dark) => {
      window.toastPage.setDark(dark);
      // The toasts ease into the new background.
      await Promise.all(document.getAnimations().map((a) => a.finished));
    }, theme === "dark");
    const seen = await look();
    expect(seen.stack).toEqual({ right: 16, bottom: 16, z: "90" });
    for (const toast of seen.toasts) {
      expect(toast.width).toBeGreaterThanOrEqual(280);
      expect(toast.width).toBeLessThanOrEqual(360);
      expect(toast.background).toBe(c.elevated);
      expect(toast.title).toBe(c.text);
    }
    expect(seen.toasts.map((t) => t.border)).toEqual([
      ["3px", c.accent],
      ["3px", SUCCESS],
      ["3px", DANGER],
      ["3px", c.strong],
      ["3px", c.accent],
    ]);
    expect(seen.toasts.map((t) => t.icon)).toEqual([null, SUCCESS, DANGER, c.muted, c.accent]);
    // The error's text wraps; the others keep to one line.
    expect(seen.toasts.map((t) => t.subjectLines > 1)).toEqual([false, false, true, false, false]);
  });

  it("a failed update shows its error in the danger colour, wrapped", async () => {
    await page.evaluate(() => window.toastPage.setDark(false));
    await page.click(".v2-toast[data-kind=update]");
    await page.waitForFunction(() => document.querySelector(".v2-toast[data-kind=update] .is-error") !== null);
    const update = (await look()).toasts[4]!;
    expect(update.subjectColor).toBe(DANGER);
    expect(update.subjectLines).toBeGreaterThan(1);
    expect(await page.textContent(".v2-toast[data-kind=update] .v2-toast-sender")).toBe("Update failed");
  });
});
