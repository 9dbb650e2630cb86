// @vitest-environment node
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

const focused = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");

describe.skipIf(!hasChromium)("composer helpers in Chromium", { timeout: 90_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./composerHelpers.browserPage.tsx", import.meta.url),
    bundle: "composerHelpersPageBundle",
    ready: "helpersPage",
    viewport: { width: 800, height: 700 },
  });
  beforeEach(async () => {
    await page().waitForSelector(".ProseMirror");
  });

  it("keeps the template list open for a click inside it, and closes it on the editor or on Escape", async () => {
    const p = page();
    const listOpen = async () => (await p.$("#templates")) !== null;
    await p.click("#b4");
    await p.click("#template-1");
    expect(await listOpen()).toBe(true);
    await p.click(".ProseMirror");
    expect(await listOpen()).toBe(false);

    await p.click("#b4");
    await p.keyboard.press("Escape");
    expect(await listOpen()).toBe(false);
    // The same Escape reached the composer, which saw the list open and stayed; the next one is its own.
    await p.keyboard.press("Escape");
    expect(await p.evaluate(() => window.helpersPage.escapes)).toEqual(["closed-popup", "closed-composer"]);
  });

  it("walks the action bar's enabled, displayed buttons with the arrows, wrapping, and jumps with Home and End", async () => {
    const p = page();
    await p.focus("#b2");
    const walk: string[] = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "ArrowLeft", "End", "Home"]) {
      await p.keyboard.press(key);
      walk.push(await focused(p));
    }
    expect(walk).toEqual(["b4", "b5", "b1", "b2", "b1", "b5", "b5", "b1"]);
    // Other keys and other focus are left alone.
    await p.keyboard.press("ArrowDown");
    expect(await focused(p)).toBe("b1");
  });

  it.each([
    ["at the end of the last paragraph", "End", "b1"],
    ["at the start of the last paragraph", "Home", ""],
    ["with a selection at the end", "Shift+Home", ""],
  ])("ArrowDown %s", async (_, placing, target) => {
    const p = page();
    await p.click(".ProseMirror p:last-child");
    await p.keyboard.press(placing === "Shift+Home" ? "End" : placing);
    if (placing === "Shift+Home") await p.keyboard.press("Shift+Home");
    await p.keyboard.press("ArrowDown");
    expect(await focused(p)).toBe(target);
  });

  it("does not leave the text from the end of an earlier paragraph, nor with the first action disabled", async () => {
    const p = page();
    await p.click(".ProseMirror p:first-child");
    await p.keyboard.press("End");
    await p.keyboard.press("ArrowDown");
    expect(await focused(p)).toBe("");
    await p.evaluate(() => ((document.getElementById("b1") as HTMLButtonElement).disabled = true));
    await p.click(".ProseMirror p:last-child");
    await p.keyboard.press("End");
    await p.keyboard.press("ArrowDown");
    expect(await focused(p)).toBe("b2");
  });

  async function dragOver(source: string, path: string[]) {
    const p = page();
    await p.hover(source);
    await p.mouse.down();
    for (const target of path) {
      const box = (await p.locator(target).boundingBox())!;
      await p.mouse.move(box.x + 5, box.y + 5, { steps: 4 });
    }
    await p.mouse.move(780, 680, { steps: 4 });
    await p.mouse.up();
  }

  it("covers the composer once while a stored attachment is dragged across its children, and uncovers it on leaving", async () => {
    const p = page();
    await p.hover("#src-attachment");
    await p.mouse.down();
    const at = async (selector: string) => {
      const box = (await p.locator(selector).boundingBox())!;
      await p.mouse.move(box.x + 3, box.y + 3, { steps: 4 });
    };
    await at("#drop");
    const look = await p.evaluate(() => {
      const drop = document.getElementById("drop")!.getBoundingClientRect();
      const layer = document.querySelector(".v2-drop-overlay")!;
      const box = layer.getBoundingClientRect();
      const s = getComputedStyle(layer);
      const pill = getComputedStyle(layer.querySelector(".v2-drop-overlay-pill")!);
      return {
        covers: [box.left, box.top, box.width, box.height].join() === [drop.left + 1, drop.top + 1, drop.width - 2, drop.height - 2].join(),
        zIndex: s.zIndex,
        radius: s.borderRadius,
        border: `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
        tint: s.backgroundColor,
        pointerEvents: s.pointerEvents,
        pill: [pill.color, pill.fontWeight, pill.fontSize, pill.padding, pill.backgroundColor].join(" / "),
        text: layer.textContent,
        icon: layer.querySelector("svg") !== null,
      };
    });
    expect(look).toEqual({
      covers: true,
      zIndex: "60",
      radius: "8px",
      border: "2px dashed rgb(180, 82, 42)",
      tint: "rgba(20, 20, 20, 0.06)",
      pointerEvents: "none",
      pill: "rgb(180, 82, 42) / 600 / 14px / 10px 16px / rgb(255, 255, 255)",
      text: "Drop files to attach",
      icon: true,
    });
    await at("#drop-child");
    await at("#drop-grandchild");
    await at("#drop-child");
    await at("#drop");
    expect(await p.evaluate(() => window.helpersPage.overlay)).toEqual([false, true]);
    await p.mouse.move(780, 680, { steps: 4 });
    expect(await p.evaluate(() => window.helpersPage.overlay)).toEqual([false, true, false]);
    await p.mouse.up();
  });

  it.each([["#src-text"], ["#src-thread"]])("shows nothing for a drag of %s", async (source) => {
    await dragOver(source, ["#drop", "#drop-child", "#drop"]);
    expect(await page().evaluate(() => window.helpersPage.overlay)).toEqual([false]);
  });
});
