// @vitest-environment node
/**
 * Dragging thread rows onto sidebar targets in Chromium with real pointer input: a press that
 * moves less than 8 px stays a click, a drag shows the count pill under the pointer, and a drop
 * reaches the target under it.
 */
import { describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

describe.skipIf(!hasChromium)("thread drags in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./ThreadDragContext.browserPage.tsx", import.meta.url),
    bundle: "threadDragPageBundle",
    ready: "threadDragPage",
    viewport: { width: 800, height: 400 },
  });

  const centre = async (selector: string) => {
    const box = await page().locator(selector).boundingBox();
    if (!box) throw new Error(`${selector} is not shown`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };

  it("keeps a press that moves 5 px a click, with no drop", async () => {
    const p = page();
    const from = await centre("[data-row=one]");
    await p.mouse.move(from.x, from.y);
    await p.mouse.down();
    await p.mouse.move(from.x + 5, from.y, { steps: 5 });
    await p.mouse.up();
    expect(await p.evaluate(() => [window.threadDragPage.clicks(), window.threadDragPage.drops()])).toEqual([["one"], []]);
    expect(await p.locator("[data-drag-pill]").count()).toBe(0);
  });

  it.each([
    ["one", "trash", "1 conversation", ["t1"]],
    ["two", "L1", "2 conversations", ["t2", "t3"]],
  ])("drags %s onto %s under a pill reading %s", async (row, target, pill, threadIds) => {
    const p = page();
    const from = await centre(`[data-row=${row}]`);
    const to = await centre(`[data-target=${target}]`);
    await p.mouse.move(from.x, from.y);
    await p.mouse.down();
    await p.mouse.move(from.x - 20, from.y, { steps: 5 });
    await p.mouse.move(to.x, to.y, { steps: 10 });
    await p.locator(`[data-target=${target}][data-over=yes]`).waitFor();
    expect(await p.locator("[data-drag-pill]").innerText()).toBe(pill);
    await p.mouse.up();
    await p.waitForFunction(() => window.threadDragPage.drops().length === 1);
    expect(await p.evaluate(() => window.threadDragPage.drops())).toEqual([{ target, data: { threadIds, sourceLabel: "inbox" } }]);
    expect(await p.locator("[data-drag-pill]").count()).toBe(0);
  });
});
