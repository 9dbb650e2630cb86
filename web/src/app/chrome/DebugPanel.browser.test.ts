// @vitest-environment node
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { hasChromium } from "../../testing/pageBundle";

const SHOTS = path.join(os.tmpdir(), "dariv-debug-panel");

describe.skipIf(!hasChromium)("debug panel in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./DebugPanel.browserPage.tsx", import.meta.url),
    bundle: "debugPanelPageBundle",
    ready: "debugPanelPage",
    viewport: { width: 1280, height: 800 },
  });

  const look = () =>
    page().evaluate(() => {
      const t = window.debugPanelPage.token;
      const panel = document.querySelector<HTMLElement>(".v2-debug-panel")!;
      const box = panel.getBoundingClientRect();
      const events = document.querySelector<HTMLElement>(".v2-debug-events")!;
      const colourOf = (selector: string) => getComputedStyle(document.querySelector(selector)!).color;
      const title = getComputedStyle(document.querySelector(".v2-debug-section-title")!);
      return {
        box: { top: box.top, right: innerWidth - box.right, bottom: innerHeight - box.bottom, width: box.width },
        z: getComputedStyle(panel).zIndex,
        background: getComputedStyle(panel).backgroundColor === t("--v2-bg-elevated"),
        sectionTitle: [title.textTransform, title.color === t("--v2-text-muted")],
        narrowestKey: Math.min(...Array.from(document.querySelectorAll(".v2-debug-key"), (el) => el.getBoundingClientRect().width)),
        kinds: Object.fromEntries(Array.from(document.querySelectorAll(".v2-debug-kind"), (el) => [el.textContent, getComputedStyle(el).color])),
        tokens: Object.fromEntries(
          ["--v2-danger", "--v2-accent", "--v2-warning", "--v2-success", "--v2-text-muted", "--v2-text"].map((name) => [name, t(name)]),
        ),
        errorEntry: colourOf(".v2-debug-event.is-error"),
        cc: colourOf(".v2-debug-accent"),
        providerIds: Array.from(document.querySelectorAll(".v2-debug-attachment span"), (el) => [el.textContent, getComputedStyle(el).color]),
        eventsOverflow: events.scrollWidth - events.clientWidth,
      };
    });

  it.each(["light", "dark"] as const)("is placed, laid out and coloured by the tokens in the %s theme", async (theme) => {
    await page().evaluate((dark) => {
      window.debugPanelPage.setDark(dark);
      window.debugPanelPage.fillLog();
    }, theme === "dark");
    const seen = await look();
    const c = seen.tokens;
    // A misspelt token would fall back to the inherited text colour and match by accident.
    expect(new Set(Object.values(c)).size).toBe(6);
    expect(seen.box).toEqual({ top: 56, right: 16, bottom: 56, width: 480 });
    expect(seen.z).toBe("80");
    expect(seen.background).toBe(true);
    expect(seen.sectionTitle).toEqual(["uppercase", true]);
    expect(seen.narrowestKey).toBeGreaterThanOrEqual(110);
    expect(seen.kinds).toEqual({
      "[error]": c["--v2-danger"],
      "[send]": c["--v2-accent"],
      "[action]": c["--v2-text"],
      "[notifier]": c["--v2-success"],
      "[attachment]": c["--v2-warning"],
      "[sync]": c["--v2-text-muted"],
    });
    expect(seen.errorEntry).toBe(c["--v2-danger"]);
    expect(seen.cc).toBe(c["--v2-accent"]);
    expect(seen.providerIds).toEqual([
      ["2.1", c["--v2-success"]],
      ["NULL (kan ej ladda ner)", c["--v2-danger"]],
    ]);
    // A 300-character token breaks inside the list instead of widening it.
    expect(seen.eventsOverflow).toBe(0);
    fs.mkdirSync(SHOTS, { recursive: true });
    await page().screenshot({ path: path.join(SHOTS, `debug-panel-${theme}.png`) });
  });

  it("keeps to 42% of a narrow window", async () => {
    await page().setViewportSize({ width: 1000, height: 700 });
    try {
      await page().evaluate(() => window.debugPanelPage.fillLog());
      const seen = await look();
      expect(seen.box.width).toBeCloseTo(420, 0);
      expect([seen.box.right, seen.box.top, seen.box.bottom]).toEqual([16, 56, 56]);
      expect(seen.eventsOverflow).toBe(0);
    } finally {
      await page().setViewportSize({ width: 1280, height: 800 });
    }
  });

  it("logs a real uncaught error and a real unhandled rejection without cancelling the browser's handling", async () => {
    await page().evaluate(() => window.debugPanelPage.failInTheBackground());
    await page().waitForFunction(() => document.querySelectorAll(".v2-debug-event.is-error").length === 2);
    const logged = await page().$$eval(".v2-debug-event", (els) =>
      els.map((el) => ({ line: el.firstElementChild!.textContent!.replace(/^\S+ /, ""), data: el.querySelector("pre")?.textContent ?? null })),
    );
    const uncaught = logged.find((e) => e.line.startsWith("[error] Uncaught: "))!;
    expect(uncaught.line).toBe("[error] Uncaught: Uncaught Error: boom from a timer");
    expect(JSON.parse(uncaught.data!)).toEqual({ filename: expect.any(String), lineno: expect.any(Number), colno: expect.any(Number) });
    expect(logged.find((e) => e.line.startsWith("[error] Unhandled"))).toEqual({ line: "[error] Unhandled promise rejection: quota exceeded", data: "{}" });
    expect(await page().evaluate(() => window.debugPanelPage.observed())).toEqual([
      { type: "error", prevented: false },
      { type: "unhandledrejection", prevented: false },
    ]);
  });
});
