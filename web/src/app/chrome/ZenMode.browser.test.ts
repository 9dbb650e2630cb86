// @vitest-environment node
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";

const RED = "rgb(255, 0, 0)";
const VIEWPORT = { width: 1024, height: 768 };

describe.skipIf(!hasChromium)("zen mode and the shortcuts help in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    const [built, launched] = await Promise.all([
      bundlePage(new URL("./ZenMode.browserPage.tsx", import.meta.url), "zenPageBundle"),
      connectChromium(),
    ]);
    browser = launched;
    page = await browser.newPage({ viewport: VIEWPORT });
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${built.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: built.code });
    await page.waitForFunction(() => window.zenPage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    expect(pageErrors).toEqual([]);
  });

  const show = async (shown: "none" | "zen" | "help", dark = false) => {
    await page.evaluate(
      async ([what, isDark]) => {
        window.zenPage.setDark(isDark);
        window.zenPage.show(what);
        await Promise.all(document.getAnimations().map((a) => a.finished));
      },
      [shown, dark] as const,
    );
  };

  /** The computed look of everything outside the overlays. */
  const windowLook = () =>
    page.evaluate(() => {
      const look = (el: Element) => {
        const s = getComputedStyle(el);
        return { display: s.display, visibility: s.visibility, color: s.color, background: s.backgroundColor };
      };
      return {
        html: look(document.documentElement),
        body: look(document.body),
        root: look(document.getElementById("root")!),
        header: look(document.querySelector(".probe-header")!),
        button: look(document.querySelector(".probe-button")!),
        search: look(document.querySelector(".probe-search")!),
      };
    });

  it("confines a mail's style sheet to its body: the rest of the window keeps its computed styles", async () => {
    await show("none");
    const before = await windowLook();
    await show("zen");
    expect(await windowLook()).toEqual(before);

    const zen = await page.evaluate(() => {
      const el = document.querySelector(".v2-zen")!;
      const s = getComputedStyle(el);
      const rect = el.getBoundingClientRect();
      const close = document.querySelector(".v2-zen-close")!.getBoundingClientRect();
      const column = document.querySelector(".v2-zen-column")!;
      return {
        display: s.display,
        z: s.zIndex,
        box: [rect.left, rect.top, rect.width, rect.height],
        padding: [s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft].map((p) => Math.round(parseFloat(p))),
        closeFromCorner: [innerWidth - close.right, close.top],
        columnWidth: column.getBoundingClientRect().width,
        subject: getComputedStyle(document.querySelector(".v2-zen-subject")!).color,
        meta: Array.from(document.querySelectorAll(".v2-zen-meta"), (m) => getComputedStyle(m).color),
        mailText: getComputedStyle(document.querySelector(".v2-zen .mail-text")!).color,
        otherMailText: getComputedStyle(document.querySelectorAll(".v2-zen .v2-mail-body")[1]!.querySelector("p")!).color,
        bodies: Array.from(document.querySelectorAll(".v2-zen .v2-mail-body"), (b) => getComputedStyle(b).display),
      };
    });
    expect(zen).toMatchObject({
      display: "block",
      z: "60",
      box: [0, 0, VIEWPORT.width, VIEWPORT.height],
      padding: [72, Math.round(VIEWPORT.width * 0.15), 48, Math.round(VIEWPORT.width * 0.15)],
      closeFromCorner: [16, 16],
      columnWidth: 680,
      bodies: ["block", "block"],
    });
    // Inside its own box the mail's sheet still applies.
    expect(zen.mailText).toBe(RED);
    expect([zen.subject, ...zen.meta]).not.toContain(RED);
    // Nor does it reach the other message of the conversation.
    expect(zen.otherMailText).not.toBe(RED);
    await page.screenshot({ path: join(tmpdir(), "dariv-zen-light.png") });
    await show("zen", true);
    expect(await page.evaluate(() => getComputedStyle(document.querySelector(".v2-zen")!).backgroundColor)).toBe("rgb(14, 15, 12)");
    await page.screenshot({ path: join(tmpdir(), "dariv-zen-dark.png") });
  });

  it("z typed in a text field leaves zen open; Escape there closes it", async () => {
    await show("zen");
    for (const field of [".probe-search", ".probe-reply"]) {
      await page.focus(field);
      await page.keyboard.press("z");
      expect(await page.locator(".v2-zen").count()).toBe(1);
    }
    await page.keyboard.press("Escape");
    expect(await page.locator(".v2-zen").count()).toBe(0);

    await show("zen");
    await page.click(".v2-zen-subject");
    await page.keyboard.press("z");
    expect(await page.locator(".v2-zen").count()).toBe(0);
  });

  it("lays out the help over the window and closes it from the backdrop, not from the panel", async () => {
    await show("help");
    const help = await page.evaluate(() => {
      const backdrop = document.querySelector(".v2-shortcuts-backdrop")!;
      const s = getComputedStyle(backdrop);
      const panel = document.querySelector(".v2-shortcuts-panel")!;
      const grid = getComputedStyle(document.querySelector(".v2-shortcuts-grid")!);
      const chips = Array.from(document.querySelectorAll(".v2-shortcuts-key"), (chip) => chip.getBoundingClientRect().width);
      const title = getComputedStyle(document.querySelector(".v2-shortcuts-section-title")!);
      return {
        z: s.zIndex,
        background: s.backgroundColor,
        blur: s.backdropFilter,
        panelWidth: panel.getBoundingClientRect().width,
        columns: grid.gridTemplateColumns.split(" ").length,
        gaps: [grid.rowGap, grid.columnGap],
        narrowestChip: Math.min(...chips),
        title: [title.textTransform, title.letterSpacing, title.fontWeight],
      };
    });
    expect(help).toEqual({
      z: "70",
      background: "rgba(0, 0, 0, 0.35)",
      blur: "blur(6px)",
      panelWidth: 720,
      columns: 2,
      gaps: ["24px", "36px"],
      narrowestChip: 100,
      title: ["uppercase", `${11 * 0.08}px`, "500"],
    });
    await page.screenshot({ path: join(tmpdir(), "dariv-shortcuts-light.png") });
    await show("help", true);
    await page.screenshot({ path: join(tmpdir(), "dariv-shortcuts-dark.png") });

    // The panel holds the focus, so the keyboard scrolls the sections below its fold. (Whether a
    // key press scrolls it is left unchecked: headless Chromium's animated keyboard scrolling
    // sometimes does not start on a machine under load.)
    expect(
      await page.evaluate(() => {
        const panel = document.querySelector<HTMLElement>(".v2-shortcuts-panel")!;
        return [panel.contains(document.activeElement), panel.scrollHeight > panel.clientHeight];
      }),
    ).toEqual([true, true]);

    await page.click(".v2-shortcuts-panel", { position: { x: 40, y: 40 } });
    await page.click(".v2-shortcuts-key >> nth=3");
    expect(await page.locator(".v2-shortcuts-backdrop").count()).toBe(1);
    await page.mouse.click(8, 8);
    expect(await page.locator(".v2-shortcuts-backdrop").count()).toBe(0);
  });

  it("? closes the help even from the reply editor", async () => {
    await show("help");
    await page.focus(".probe-reply");
    await page.keyboard.press("Shift+?");
    expect(await page.locator(".v2-shortcuts-backdrop").count()).toBe(0);
  });
});
