// @vitest-environment node
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import type { Shown } from "./taskBlocks.browserPage";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

// Where the screenshots are left for a person to look at.
const SHOTS = join(tmpdir(), "dariv-task-blocks");

describe.skipIf(!hasChromium)("task building blocks in Chromium", { timeout: 60_000 }, () => {
  beforeAll(() => {
    mkdirSync(SHOTS, { recursive: true });
  });
  const page = useBrowserPage({
    entry: new URL("./taskBlocks.browserPage.tsx", import.meta.url),
    bundle: "taskBlocksPageBundle",
    ready: "taskBlocksPage",
    viewport: { width: 900, height: 800 },
  });
  const show = (what: Shown, dark: boolean) => page().evaluate(([w, d]) => window.taskBlocksPage.show(w, d), [what, dark] as const);

  /** Screenshots `selector` light and dark; each must differ from the same square with it hidden. */
  async function paints(what: Shown, selector: string): Promise<void> {
    const shots: Buffer[] = [];
    for (const dark of [false, true]) {
      await show(what, dark);
      const clip = (await page().locator(selector).first().boundingBox())!;
      const shot = await page().screenshot({ clip });
      writeFileSync(join(SHOTS, `${what}-${selector.replace(/[^a-z]+/g, "")}-${dark ? "dark" : "light"}.png`), shot);
      await page().evaluate((s) => document.querySelector<HTMLElement>(s)!.style.setProperty("visibility", "hidden"), selector);
      expect((await page().screenshot({ clip })).equals(shot)).toBe(false);
      await page().evaluate((s) => document.querySelector<HTMLElement>(s)!.style.removeProperty("visibility"), selector);
      shots.push(shot);
    }
    expect(shots[0]!.equals(shots[1]!)).toBe(false);
  }

  it("draws the controls and the month picker in its popover", async () => {
    await paints("controls", ".v2-task-popover");
    await paints("controls", "#toggles");
    const look = await page().evaluate(() => {
      const s = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      const box = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
      const field = document.querySelectorAll(".v2-task-field-value")[2]!.getBoundingClientRect();
      return {
        popover: [Math.round(box(".v2-task-popover").top - field.bottom), box(".v2-task-popover").width, s(".v2-task-popover").zIndex],
        month: box(".v2-task-month").width,
        value: [s(".v2-task-month-day.is-value").color, s(".v2-task-month-day.is-value").fontWeight],
        done: s(".v2-task-done-toggle.is-done").backgroundColor,
        label: [box(".v2-task-field-label").width, s(".v2-task-field-label").fontSize],
        title: [s(".v2-task-title-editor").fontSize, s(".v2-task-title-editor").fontWeight],
        heading: s(".v2-task-section-label").textTransform,
        late: s(".v2-task-chip.is-late").color,
        empty: s(".v2-task-avatar-empty").borderTopStyle,
      };
    });
    expect(look).toEqual({
      popover: [5, 248, "30"],
      month: 224,
      value: ["rgb(255, 249, 240)", "700"],
      done: "rgb(110, 139, 90)",
      label: [84, "12px"],
      title: ["17px", "550"],
      heading: "uppercase",
      late: "rgb(166, 61, 34)",
      empty: "dashed",
    });
  });

  it("draws the owner picker with the team note, and the CC picker with its footnote", async () => {
    // Measured before the paint check, whose hiding takes the focus away.
    await show("owner", false);
    const owner = await page().evaluate(() => ({
      box: [document.querySelector(".v2-task-popover")!.getBoundingClientRect().width, getComputedStyle(document.querySelector(".v2-task-popover")!).maxHeight],
      focused: document.activeElement?.className,
      rows: Array.from(document.querySelectorAll(".v2-task-person-label"), (l) => l.textContent),
      note: document.querySelector(".v2-task-picker-note")?.textContent,
    }));
    expect(owner).toEqual({
      box: [290, "360px"],
      focused: "v2-input v2-task-picker-input",
      rows: ["Maja Holm", "Ann Lind", "Bo Ek", "cy@example.org"],
      note: "This task belongs to Sales, only members can be assigned. Change Belongs to Personal to assign someone outside.",
    });
    await paints("owner", ".v2-task-popover");
    await paints("cc", ".v2-task-popover");
  });

  it("draws the comments, history, an attachment row and the composer", async () => {
    await paints("comments", "#comments");
    const look = await page().evaluate(() => ({
      mention: getComputedStyle(document.querySelector(".v2-task-mention")!).fontWeight,
      pending: document.querySelector(".v2-task-comment.is-pending em")?.textContent,
      row: document.querySelector(".v2-task-attachment")!.getBoundingClientRect().height,
    }));
    expect(look).toEqual({ mention: "600", pending: "Sending…", row: 34 });
  });

  it("draws the repeat dialog over the window", async () => {
    await paints("dialog", ".v2-task-rec-panel");
    const look = await page().evaluate(() => {
      const layer = document.querySelector(".v2-task-rec-layer")!;
      const s = getComputedStyle(layer);
      return {
        layer: [layer.getBoundingClientRect().width, layer.getBoundingClientRect().height, s.zIndex, s.backgroundColor, s.backdropFilter],
        panel: document.querySelector(".v2-task-rec-panel")!.getBoundingClientRect().width,
        days: Array.from(document.querySelectorAll(".v2-task-rec-day.is-on"), (d) => d.textContent),
        description: document.querySelector(".v2-task-rec-description")?.textContent,
      };
    });
    expect(look).toMatchObject({
      layer: [900, 800, "70", "rgba(28, 24, 20, 0.45)", "blur(3px)"],
      panel: 480,
      days: ["Mon", "Thu"],
    });
    expect(look.description).toMatch(/Monday and Thursday/);
  });
});
