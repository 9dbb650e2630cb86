// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PageState } from "./composerControls.browserPage";
import { useBrowserPage } from "../../../testing/browserPage";
import { hasChromium } from "../../../testing/pageBundle";

describe.skipIf(!hasChromium)("composer controls in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./composerControls.browserPage.tsx", import.meta.url),
    bundle: "composerControlsPageBundle",
    ready: "controlsPage",
    viewport: { width: 1024, height: 700 },
  });
  const set = (patch: Partial<PageState>) => page().evaluate((p) => window.controlsPage.set(p), patch);
  const finishAnimations = () => page().evaluate(() => document.getAnimations().forEach((a) => a.finish()));

  it("draws the split send button and opens its menu above it, right-aligned, at least 220 px wide", async () => {
    const look = async () =>
      page().evaluate(() => {
        const split = document.querySelector(".v2-send-split")!;
        const s = getComputedStyle(split);
        const main = getComputedStyle(split.querySelector(".v2-send-main")!);
        return { height: split.getBoundingClientRect().height, radius: s.borderRadius, bg: s.backgroundColor, color: s.color, cursor: main.cursor };
      });
    expect(await look()).toEqual({ height: 32, radius: "6px", bg: "rgb(180, 82, 42)", color: "rgb(255, 255, 255)", cursor: "pointer" });

    await page().click(".v2-send-more");
    await finishAnimations();
    const geometry = await page().evaluate(() => {
      const split = document.querySelector(".v2-send-split")!.getBoundingClientRect();
      const menu = document.querySelector('[role="menu"]')!.getBoundingClientRect();
      return { above: menu.bottom <= split.top, rightGap: Math.abs(menu.right - split.right), width: menu.width };
    });
    expect(geometry.above).toBe(true);
    expect(geometry.rightGap).toBeLessThan(1);
    expect(geometry.width).toBeGreaterThanOrEqual(220);
    await page().click('[role="menuitem"]:nth-child(2)');
    expect(await page().evaluate(() => window.controlsPage.sends)).toEqual(["send-archive"]);

    await set({ disabled: true });
    expect(await look()).toEqual({
      height: 32,
      radius: "6px",
      bg: "rgb(239, 235, 224)",
      color: "rgb(86, 86, 78)",
      cursor: "not-allowed",
    });
    await page().click(".v2-send-more", { force: true });
    await page().click(".v2-send-main", { force: true });
    expect(await page().$('[role="menu"]')).toBeNull();
    expect(await page().evaluate(() => window.controlsPage.sends)).toEqual(["send-archive"]);
  });

  it("schedules at a moment typed into the menu's date-and-time field, and shows it on the send button", async () => {
    await page().click("#schedule");
    await finishAnimations();
    const menu = await page().evaluate(() => {
      const box = document.querySelector('[role="menu"]')!.getBoundingClientRect();
      const anchor = document.querySelector("#schedule")!.getBoundingClientRect();
      return { width: box.width, above: box.bottom <= anchor.top, right: Math.abs(box.right - anchor.right) };
    });
    expect(menu).toEqual({ width: 240, above: true, right: 0 });

    await page().getByRole("menuitem", { name: /Pick a date/ }).click();
    const field = page().getByLabel("Date and time");
    expect(await field.evaluate((el) => document.activeElement === el && (el as HTMLInputElement).type)).toBe("datetime-local");
    await field.fill("2031-03-04T09:30");
    // Enter in the field submits, as the button does.
    await field.press("Enter");
    const picks = await page().evaluate(() => window.controlsPage.picks);
    expect(picks).toHaveLength(1);
    const [at, label] = picks[0]!;
    const expected = await page().evaluate(() => new Date(2031, 2, 4, 9, 30).getTime());
    expect(at).toBe(expected);
    expect(await page().locator(".v2-send-main").textContent()).toBe(`Send ${label}⌘↵`);
  });

  it("keeps a long attachment name and the quote's header line to one line with an ellipsis", async () => {
    const look = await page().evaluate(() => {
      const chip = document.querySelector(".v2-attach-chip")!;
      const name = document.querySelector<HTMLElement>(".v2-attach-chip-name")!;
      const icon = document.querySelector<HTMLElement>(".v2-attach-chip-icon")!;
      const line = document.querySelector<HTMLElement>(".v2-quoted-line")!;
      const text = document.querySelector<HTMLElement>(".v2-quoted-text")!;
      return {
        chipWidth: chip.getBoundingClientRect().width,
        nameCut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === "ellipsis",
        icon: [icon.getBoundingClientRect().width, getComputedStyle(icon).backgroundColor],
        lineCut: line.scrollWidth > line.clientWidth && line.getBoundingClientRect().height < 20,
        quoteLines: Math.round(text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight)),
        rule: getComputedStyle(document.querySelector(".v2-quoted")!).borderLeftWidth,
      };
    });
    expect(look).toEqual({
      chipWidth: 260,
      nameCut: true,
      icon: [22, "rgb(244, 227, 212)"],
      lineCut: true,
      quoteLines: 2,
      rule: "3px",
    });
  });
});
