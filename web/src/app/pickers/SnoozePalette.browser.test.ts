// @vitest-environment node
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageState } from "./SnoozePalette.browserPage";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

// Where the screenshots are left for a person to look at.
const SHOTS = join(tmpdir(), "dariv-snooze-palette");

describe.skipIf(!hasChromium)("snooze palette in Chromium", { timeout: 90_000 }, () => {
  const VIEWPORT = { width: 1024, height: 768 };
  beforeAll(() => {
    mkdirSync(SHOTS, { recursive: true });
  });
  // Registered first, so it runs before the page is loaded: a case may have resized it.
  beforeEach(async () => {
    await page().setViewportSize(VIEWPORT);
  });
  const page = useBrowserPage({
    entry: new URL("./SnoozePalette.browserPage.tsx", import.meta.url),
    bundle: "snoozePageBundle",
    ready: "snoozePage",
    viewport: VIEWPORT,
  });

  const set = (patch: Partial<PageState>) => page().evaluate((p) => window.snoozePage.set(p), patch);
  const open = async (subject: string) => {
    await set({ subject });
    await page().waitForFunction(() => document.activeElement?.classList.contains("v2-snooze-input"));
  };

  it("covers the window at its layer, 420 px wide a fifth down, and keeps Tab in the field", async () => {
    await open("Quarterly report");
    await page().evaluate(() => document.getAnimations().forEach((a) => a.finish()));
    const look = await page().evaluate(() => {
      const s = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
      const backdrop = box(".v2-snooze-backdrop");
      const dialog = box('[role="dialog"]');
      return {
        backdrop: [backdrop.width, backdrop.height, s(".v2-snooze-backdrop").zIndex, s(".v2-snooze-backdrop").backgroundColor],
        // Layout works in 1/64 px.
        dialog: [dialog.width, Math.round(dialog.top * 10) / 10],
        subject: s(".v2-snooze-subject").fontStyle,
        hint: s(".v2-snooze-hint").fontFamily.split(",")[0],
      };
    });
    expect(look).toEqual({
      backdrop: [1024, 768, "70", "rgba(0, 0, 0, 0.18)"],
      dialog: [420, 153.6],
      subject: "italic",
      hint: '"JetBrains Mono"',
    });
    // Ten rows are more than the list shows at once: the active one is scrolled into view.
    await page().keyboard.type("nästa");
    for (let i = 0; i < 9; i++) await page().keyboard.press("ArrowDown");
    const last = await page().evaluate(() => {
      const list = document.querySelector('[role="listbox"]')!;
      const row = list.querySelector('[aria-selected="true"]')!;
      return {
        label: row.textContent,
        scrolled: list.scrollTop > 0,
        inside: row.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom + 0.5,
      };
    });
    expect(last).toMatchObject({ scrolled: true, inside: true });
    expect(last.label).toMatch(/^Next month/);
    await page().keyboard.press("Tab");
    await page().keyboard.press("Shift+Tab");
    expect(await page().evaluate(() => document.activeElement?.className)).toBe("v2-snooze-input");
    await page().click("#behind", { force: true, position: { x: 2, y: 2 } });
    expect(await page().$('[role="dialog"]')).toBeNull();
  });

  it("fits a narrow window and cuts a long subject short with an ellipsis", async () => {
    await page().setViewportSize({ width: 400, height: 600 });
    await open("A very long subject line that keeps going and going well past any reasonable width for a header");
    const sizes = await page().evaluate(() => {
      const header = document.querySelector(".v2-snooze-header")!.getBoundingClientRect();
      const subject = document.querySelector<HTMLElement>(".v2-snooze-subject")!;
      return {
        dialog: document.querySelector('[role="dialog"]')!.getBoundingClientRect().width,
        share: subject.getBoundingClientRect().width / header.width,
        cut: subject.scrollWidth > subject.clientWidth,
        ellipsis: getComputedStyle(subject).textOverflow,
        title: document.querySelector(".v2-snooze-title")!.getBoundingClientRect().right <= header.right,
      };
    });
    expect(sizes.dialog).toBe(360);
    expect(sizes.share).toBeLessThanOrEqual(0.55);
    expect(sizes).toMatchObject({ cut: true, ellipsis: "ellipsis", title: true });
  });

  it("paints the typed phrase's rows in light and dark, and picks with the keyboard", async () => {
    const shots: Buffer[] = [];
    for (const dark of [false, true]) {
      await set({ dark });
      await open("Quarterly report");
      await page().keyboard.type("nästa t");
      await page().waitForFunction(() => document.querySelectorAll('[role="option"]').length === 2);
      const clip = (await page().locator('[role="dialog"]').boundingBox())!;
      await page().evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const shot = await page().screenshot({ clip });
      writeFileSync(join(SHOTS, `nasta-t-${dark ? "dark" : "light"}.png`), shot);
      // The same square with the dialog transparent (hiding it would take its focus): the palette
      // must have painted something of its own.
      await page().evaluate(() => document.querySelector<HTMLElement>('[role="dialog"]')!.style.setProperty("opacity", "0"));
      expect((await page().screenshot({ clip })).equals(shot)).toBe(false);
      await page().evaluate(() => document.querySelector<HTMLElement>('[role="dialog"]')!.style.removeProperty("opacity"));
      shots.push(shot);

      const colours = await page().evaluate(() => {
        const dialog = getComputedStyle(document.querySelector('[role="dialog"]')!);
        const active = document.querySelector(".v2-snooze-row.is-active")!;
        return {
          surface: dialog.backgroundColor,
          text: dialog.color,
          active: active.textContent,
          enter: active.querySelector(".v2-snooze-enter")?.getBoundingClientRect().width ?? 0,
        };
      });
      expect(colours.surface).toBe(dark ? "rgb(21, 24, 27)" : "rgb(255, 255, 255)");
      expect(colours.text).toBe(dark ? "rgb(232, 232, 228)" : "rgb(26, 26, 26)");
      expect(colours.active).toMatch(/^Next Tisdag/);
      expect(colours.enter).toBeGreaterThan(0);

      await page().keyboard.press("ArrowDown");
      await page().keyboard.press("Enter");
      expect(await page().$('[role="dialog"]')).toBeNull();
    }
    expect(shots[0]!.equals(shots[1]!)).toBe(false);
    expect(await page().evaluate(() => window.snoozePage.picks.map(([, label]) => label))).toEqual(["Next Torsdag", "Next Torsdag"]);
  });

  it("opens the come-back menu above its button, right edges aligned, at the composers' menu layer", async () => {
    await set({ menu: true });
    const geometry = await page().evaluate(() => {
      // Measured where the opening animation ends.
      document.getAnimations().forEach((a) => a.finish());
      const button = document.getElementById("remind")!.getBoundingClientRect();
      const menu = document.querySelector('[role="menu"]')!;
      const box = menu.getBoundingClientRect();
      return {
        gap: button.top - box.bottom,
        right: button.right - box.right,
        width: box.width,
        z: getComputedStyle(menu).zIndex,
        hint: getComputedStyle(menu.querySelector(".v2-comeback-hint")!).fontFamily.split(",")[0],
      };
    });
    expect(geometry).toEqual({ gap: 6, right: 0, width: 260, z: "30", hint: '"JetBrains Mono"' });
  });
});
