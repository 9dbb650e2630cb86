// @vitest-environment node
import path from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundlePage, hasChromium, type PageBundle } from "../testing/pageBundle";
import type { Appearance } from "../testing/mainWindowLook";
import { connectChromium } from "../testing/sharedChromium";

const LIGHT: Appearance = { theme: "light", fontScale: "default", reduceMotion: false, colorTheme: "indigo" };

// Properties in which a main-window control could be changed by a stray reset.
const CONTROL_PROPERTIES = [
  "border-top-width",
  "border-top-style",
  "border-top-color",
  "background-color",
  "color",
  "padding-top",
  "padding-left",
  "font-family",
  "font-size",
  "line-height",
  "margin-top",
  "cursor",
  "box-sizing",
];

describe.skipIf(!hasChromium)("view kit style sheet in Chromium", { timeout: 60_000 }, () => {
  let browser: Browser;
  let page: Page;
  let kit: PageBundle;
  let windowOnly: PageBundle;

  beforeAll(async () => {
    [kit, windowOnly, browser] = await Promise.all([
      bundlePage(path.resolve(__dirname, "kitStyles.browserPage.tsx"), "kitStylesPageBundle"),
      // The main window's sheet alone, as it was before the kit existed.
      bundlePage(path.resolve(__dirname, "../app/frame/styles/index.ts"), "windowStylesBundle"),
      connectChromium(),
    ]);
    page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
    page.setDefaultTimeout(30_000);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
  });

  let loaded = false;

  /** The kit's page under the given appearance; loaded once, then only switched. */
  async function openKit(appearance: Appearance = LIGHT): Promise<void> {
    if (!loaded) {
      await page.setContent(`<!doctype html><html><head><style>${kit.css}</style></head><body></body></html>`);
      await page.addScriptTag({ content: kit.code });
      await page.evaluate(() => window.kitStylesPage.show());
      // Past the 150 ms entry transition.
      await page.waitForFunction(() => !document.querySelector(".modal-appear-active, .modal-enter-active"));
      loaded = true;
    }
    await page.evaluate((a) => {
      document.documentElement.className = "";
      window.kitStylesPage.appearance(a);
    }, appearance);
    await settle();
  }

  // Colour transitions (transition-colors) would show a value on its way.
  const settle = () => page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));

  // One round trip for a table of [selector, property, …] rows.
  async function styles(rows: readonly (readonly [string, string, ...unknown[]])[]): Promise<string[]> {
    return page.evaluate(
      (pairs) => pairs.map(([sel, prop]) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(prop)),
      rows.map(([sel, prop]) => [sel, prop] as const),
    );
  }

  it("the built sheet holds nothing Chromium 102 lacks", () => {
    const bare = kit.css.replace(/\/\*[\s\S]*?\*\//g, "").replace(/"(?:\\.|[^"\\])*"/g, '""');
    expect(bare).toContain(".bg-accent\\/5");
    for (const feature of [/:has\(/, /color-mix\(/, /@container\b/, /&/]) expect(bare).not.toMatch(feature);
  });

  it("gives each button variant and size its colours, border and box", async () => {
    await openKit();
    const rows = [
      ["#variant-primary", "background-color", "rgb(79, 70, 229)"],
      ["#variant-primary", "color", "rgb(255, 255, 255)"],
      ["#variant-secondary", "background-color", "rgba(0, 0, 0, 0)"],
      ["#variant-secondary", "color", "rgb(75, 85, 99)"],
      ["#variant-ghost", "color", "rgb(156, 163, 175)"],
      ["#variant-danger", "background-color", "rgb(220, 38, 38)"],
      ["#variant-danger", "color", "rgb(255, 255, 255)"],
      // Inside the kit the reset removes the browser's button border.
      ["#variant-primary", "border-top-width", "0px"],
      ["#variant-primary", "border-top-left-radius", "6px"],
      ["#variant-primary", "display", "inline-flex"],
      ["#variant-primary", "font-weight", "500"],
      ["#size-xs", "padding", "4px 8px"],
      ["#size-xs", "font-size", "12px"],
      ["#size-sm", "padding", "6px 12px"],
      ["#size-sm", "font-size", "12px"],
      ["#size-md", "padding", "8px 16px"],
      ["#size-md", "font-size", "14px"],
      ["#icon-only", "padding", "8px"],
    ] as const;
    expect(await styles(rows)).toEqual(rows.map((r) => r[2]));
  });

  it("draws the modal: fixed overlay, 20 % black backdrop, bordered panel of w-96", async () => {
    await openKit();
    const rows = [
      [".kit-root.fixed", "position", "fixed"],
      [".kit-root.fixed", "z-index", "50"],
      [".kit-root.fixed", "opacity", "1"],
      [".glass-backdrop", "background-color", "rgba(0, 0, 0, 0.2)"],
      ["[role=dialog]", "background-color", "rgb(255, 255, 255)"],
      ["[role=dialog]", "border-top-width", "1px"],
      ["[role=dialog]", "border-top-style", "solid"],
      ["[role=dialog]", "border-top-color", "rgb(229, 231, 235)"],
      ["[role=dialog]", "border-top-left-radius", "8px"],
      ["[role=dialog]", "width", "384px"],
      ["[role=dialog] > div", "border-bottom-width", "1px"],
      ["[role=dialog] h2", "font-weight", "600"],
    ] as const;
    expect(await styles(rows)).toEqual(rows.map((r) => r[2]));
    expect((await styles([["[role=dialog]", "box-shadow"]]))[0]).not.toBe("none");
    // The panel sits centred in the window, above the backdrop.
    const centre = await page.evaluate(() => {
      const box = document.querySelector("[role=dialog]")!.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + 10, box.top + box.height / 2);
      return { x: box.left + box.width / 2, inPanel: document.querySelector("[role=dialog]")!.contains(hit) };
    });
    expect(centre).toEqual({ x: 512, inPanel: true });
  });

  it.each([
    { name: "indigo, light", a: LIGHT, rgb: "79, 70, 229" },
    { name: "indigo, dark", a: { ...LIGHT, theme: "dark" }, rgb: "129, 140, 248" },
    { name: "rose, light", a: { ...LIGHT, colorTheme: "rose" }, rgb: "225, 29, 72" },
    { name: "rose, dark", a: { ...LIGHT, theme: "dark", colorTheme: "rose" }, rgb: "251, 113, 133" },
  ] as const)("bg-accent/5 and border-accent/20 follow the theme: $name", async ({ a, rgb }) => {
    await openKit(a);
    expect(
      await styles([
        ["#tint", "background-color"],
        ["#tint", "border-top-color"],
        ["#variant-primary", "background-color"],
      ]),
    ).toEqual([`rgba(${rgb}, 0.05)`, `rgba(${rgb}, 0.2)`, `rgb(${rgb})`]);
  });

  it("switches back to the default theme's channels when a theme is dropped", async () => {
    await openKit({ ...LIGHT, colorTheme: "emerald" });
    await page.evaluate((a) => window.kitStylesPage.appearance(a), LIGHT);
    await settle();
    expect(await styles([["#tint", "border-top-color"]])).toEqual(["rgba(79, 70, 229, 0.2)"]);
  });

  it("the named classes animate, blur and lift; reduce motion stills them", async () => {
    await openKit();
    const rows = [
      ["#stagger-in", "animation-name", "stagger-in"],
      ["#star-animate", "animation-name", "star-pop"],
      ["#glass-panel", "backdrop-filter", "blur(12px)"],
      [".glass-backdrop", "backdrop-filter", "blur(2px)"],
      ["#press-scale", "transition-duration", "0.1s"],
      ["#hover-lift", "transition-duration", "0.15s, 0.15s"],
    ] as const;
    expect(await styles(rows)).toEqual(rows.map((r) => r[2]));
    // Utilities built on Tailwind's own custom properties find them beneath the kit's root.
    expect((await styles([["#tint", "box-shadow"]]))[0]).toContain("rgba(0, 0, 0, 0.1) 0px 4px 6px -1px");
    // The open modal covers the page; let the pointer through it for this one hover.
    const overlay = ".kit-root.fixed";
    await page.$eval(overlay, (el) => ((el as HTMLElement).style.pointerEvents = "none"));
    await page.hover("#hover-lift");
    await settle();
    expect(await styles([["#hover-lift", "transform"]])).toEqual(["matrix(1, 0, 0, 1, 0, -1)"]);
    await page.mouse.move(1000, 700);
    await page.$eval(overlay, (el) => ((el as HTMLElement).style.pointerEvents = ""));

    await openKit({ ...LIGHT, reduceMotion: true });
    const stilled = await styles([
      ["#stagger-in", "animation-duration"],
      ["#variant-primary", "transition-duration"],
      ["#hover-lift", "transition-duration"],
    ]);
    expect(stilled.map((v) => v.split(", ").map(Number.parseFloat).every((n) => n < 0.001))).toEqual([true, true, true]);
  });

  it("dark on the root swaps the palette", async () => {
    const rows = [
      ["[role=dialog]", "background-color"],
      ["[role=dialog]", "border-top-color"],
      ["[role=dialog] h2", "color"],
      ["#variant-secondary", "color"],
    ] as const;
    await openKit();
    const light = await styles(rows);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await settle();
    const dark = await styles(rows);
    expect(light).toEqual(["rgb(255, 255, 255)", "rgb(229, 231, 235)", "rgb(17, 24, 39)", "rgb(75, 85, 99)"]);
    expect(dark).toEqual(["rgb(24, 24, 27)", "rgb(63, 63, 70)", "rgb(244, 244, 245)", "rgb(161, 161, 170)"]);
  });

  it.each([
    ["small", "13.12px", "11.48px"],
    ["default", "16px", "14px"],
    ["large", "18.88px", "16.52px"],
    ["xlarge", "21.76px", "19.04px"],
  ] as const)("font scale %s sets the root to %s and the kit follows", async (fontScale, rootSize, mdSize) => {
    await openKit({ ...LIGHT, fontScale });
    const [root, md] = await page.evaluate(() => [
      getComputedStyle(document.documentElement).fontSize,
      getComputedStyle(document.querySelector("#size-md")!).fontSize,
    ]);
    expect([Number.parseFloat(root!), Number.parseFloat(md!)]).toEqual([
      expect.closeTo(Number.parseFloat(rootSize), 2),
      expect.closeTo(Number.parseFloat(mdSize), 2),
    ]);
  });

  it("leaves the main window's controls outside the kit as they were: the reset is not global", async () => {
    const markup =
      `<div data-ui="v2" id="window"><button id="window-button" class="v2-btn">Archive</button>` +
      `<button id="bare-button">Bare</button><input id="bare-input" /></div>`;
    const rows = ["#window-button", "#bare-button", "#bare-input"].flatMap((sel) =>
      CONTROL_PROPERTIES.map((prop) => [sel, prop] as const),
    );
    await page.setContent(`<!doctype html><html><head><style>${windowOnly.css}</style></head><body>${markup}</body></html>`);
    loaded = false;
    const before = await styles(rows);
    await openKit();
    const after = await styles(rows);
    expect(after).toEqual(before);
    // The bare button keeps the browser's own border, which the kit's reset would have removed.
    expect(after[CONTROL_PROPERTIES.length + CONTROL_PROPERTIES.indexOf("border-top-width")]).not.toBe("0px");
  });
});
