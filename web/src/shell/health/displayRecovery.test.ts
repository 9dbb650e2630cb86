import { JSDOM } from "jsdom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installDisplayRecovery, watchRepaint } from "./displayRecovery";
import { installSleepRecovery } from "./sleepRecovery";

function page(): { win: Window & typeof globalThis; frames: FrameRequestCallback[]; resize(w: number, h: number): void } {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { url: "https://app.test/" });
  const win = dom.window as unknown as Window & typeof globalThis;
  const frames: FrameRequestCallback[] = [];
  win.requestAnimationFrame = (cb) => frames.push(cb);
  let inner = { w: 1200, h: 800 };
  Object.defineProperty(win, "innerWidth", { get: () => inner.w, configurable: true });
  Object.defineProperty(win, "innerHeight", { get: () => inner.h, configurable: true });
  return {
    win,
    frames,
    resize: (w, h) => {
      inner = { w, h };
      win.dispatchEvent(new win.Event("resize"));
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("display recovery", () => {
  it.each([
    { label: "the resize check", resizeAt: 100, seenBy: "resize" },
    { label: "the poll", resizeAt: 1800, seenBy: "poll" },
  ])("logs one window resize once, seen first by $label", ({ resizeAt, seenBy }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const p = page();
    installDisplayRecovery(p.win);

    vi.advanceTimersByTime(resizeAt);
    p.resize(1300, 800);
    vi.advanceTimersByTime(10_000);

    expect(warn.mock.calls.map(([line]) => line)).toEqual([
      `[display-recovery] Display change detected (${seenBy}): inner 1200x800 → 1300x800`,
    ]);
  });

  it("waits for a frame after a change, and arms a reload when none comes within 1500 ms", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const p = page();
    const recovery = installSleepRecovery({ win: p.win, now: Date.now, reload: vi.fn(), probeOrigin: () => Promise.resolve(false) });

    watchRepaint("dpr 1 → 2", p.win);
    p.frames.at(-1)!(0);
    vi.advanceTimersByTime(2000);
    expect(info).toHaveBeenCalledWith("[display-recovery] rAF fired after display change: dpr 1 → 2");
    expect(recovery.armed).toBe(false);

    watchRepaint("screen 1920x1080 → 2560x1440", p.win);
    vi.advanceTimersByTime(1500);
    expect(recovery.armed).toBe(true);
    expect(warn.mock.calls.at(-1)?.[0]).toBe(
      "[sleep-recovery] Reload armed: display: display change with no repaint (screen 1920x1080 → 2560x1440) (online=true)",
    );
  });
});
