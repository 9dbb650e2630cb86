// @vitest-environment node
import { describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

describe.skipIf(!hasChromium)("image menu in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./imageMenu.browserPage.tsx", import.meta.url),
    bundle: "imageMenuPageBundle",
    ready: "imageMenuPage",
    viewport: { width: 900, height: 600 },
    html: (css) => `<!doctype html><html><head><style>${css}</style></head><body><div data-ui="v2" id="root"></div></body></html>`,
  });

  it("copies WebP and SVG as a PNG of the same size, a page's own PNG as it is, and names a picture it cannot draw", async () => {
    const webp = await page().evaluate(() => window.imageMenuPage.picture("image/webp", 31, 17));
    expect(webp.startsWith("data:image/webp")).toBe(true);
    const svg =
      "data:image/svg+xml;base64," +
      Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="red"/></svg>').toString("base64");
    const broken = "data:image/webp;base64," + Buffer.from("RIFF\0\0\0\0WEBPVP8 broken").toString("base64");
    // An inline image as the reading pane holds it: an object URL of the page.
    const blob = await page().evaluate(async () => {
      const png = window.imageMenuPage.picture("image/png", 9, 5);
      return URL.createObjectURL(await (await fetch(png)).blob());
    });
    const copied = [];
    for (const src of [webp, svg, blob, broken]) copied.push(await page().evaluate((s) => window.imageMenuPage.copy(s), src));
    expect(copied).toEqual([
      { width: 31, height: 17, png: true },
      { width: 24, height: 12, png: true },
      { width: 9, height: 5, png: true },
      "PngConversionError: PNG conversion failed",
    ]);
  });

  it("opens inside the window near its corner, and dims the items while one works", async () => {
    const png = await page().evaluate(() => window.imageMenuPage.picture("image/png", 4, 4));
    await page().evaluate((src) => window.imageMenuPage.open(895, 598, src), png);
    const box = await page().locator(".v2-image-menu").boundingBox();
    expect(box).toMatchObject({ x: 900 - 190 - 8, y: 600 - 140, width: 190 });
    expect(box!.y + box!.height).toBeLessThanOrEqual(600);

    await page().getByRole("menuitem", { name: "Copy image" }).click();
    await expect.poll(() => page().locator(".v2-image-menu-item").allTextContents()).toEqual(["Open image", "Working...", "Save image as..."]);
    const looks = await page().$$eval(".v2-image-menu-item", (items) => items.map((b) => getComputedStyle(b).opacity));
    expect(looks).toEqual(["0.45", "1", "0.45"]);
    await page().evaluate(() => window.imageMenuPage.release());
    await expect.poll(() => page().locator(".v2-image-menu").count()).toBe(0);
  });
});
