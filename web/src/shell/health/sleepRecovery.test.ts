import { JSDOM } from "jsdom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installSleepRecovery, type SleepRecovery } from "./sleepRecovery";

interface Page {
  win: Window & typeof globalThis;
  recovery: SleepRecovery;
  reload: ReturnType<typeof vi.fn>;
  probe: ReturnType<typeof vi.fn>;
  setOnline(online: boolean): void;
  frame(): void;
  warnings: string[];
}

// Each test gets a page of its own, so no listener of an earlier page hears its events.
function page(options: { probeAnswers?: boolean } = {}): Page {
  const dom = new JSDOM("<!doctype html><html><head></head><body></body></html>", { url: "https://app.test/index.html" });
  const win = dom.window as unknown as Window & typeof globalThis;
  let online = true;
  Object.defineProperty(win.navigator, "onLine", { get: () => online, configurable: true });
  let pendingFrame: FrameRequestCallback | null = null;
  win.requestAnimationFrame = (cb) => {
    pendingFrame = cb;
    return 1;
  };
  const reload = vi.fn();
  const probe = vi.fn(() => Promise.resolve(options.probeAnswers ?? true));
  const warnings: string[] = [];
  vi.spyOn(console, "warn").mockImplementation((line: unknown) => warnings.push(String(line)));
  const recovery = installSleepRecovery({ win, now: () => Date.now(), reload, probeOrigin: probe });
  return {
    win,
    recovery,
    reload,
    probe,
    warnings,
    setOnline: (value) => {
      online = value;
      win.dispatchEvent(new win.Event(value ? "online" : "offline"));
    },
    frame: () => {
      const cb = pendingFrame;
      pendingFrame = null;
      cb?.(0);
    },
  };
}

function failLoad(p: Page, tag: "script" | "link", url: string): void {
  const el = p.win.document.createElement(tag);
  el.setAttribute(tag === "script" ? "src" : "href", url);
  p.win.document.head.appendChild(el);
  el.dispatchEvent(new p.win.Event("error"));
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-12-14T10:00:00Z"), toFake: ["setTimeout", "clearTimeout", "Date"] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("sleep recovery", () => {
  it.each([
    { label: "two failures within 5 s", gaps: [0, 1000], arms: false },
    { label: "three failures within 5 s", gaps: [0, 1000, 1000], arms: true },
    { label: "three failures spread over 6 s", gaps: [0, 3000, 3000], arms: false },
  ])("online, $label of the page's own scripts: armed $arms", ({ gaps, arms }) => {
    const p = page();
    for (const gap of gaps) {
      vi.advanceTimersByTime(gap);
      failLoad(p, "script", "/assets/chunk-1.js");
    }
    expect(p.recovery.armed).toBe(arms);
    if (arms) expect(p.warnings).toContain("[sleep-recovery] Reload armed: burst of 3 same-origin SCRIPT failures in 5s (online=true)");
  });

  it("ignores failures of other origins and of other elements", () => {
    const p = page();
    for (let i = 0; i < 3; i += 1) failLoad(p, "script", "https://cdn.example.com/x.js");
    const img = p.win.document.createElement("img");
    img.setAttribute("src", "/logo.png");
    p.win.document.body.appendChild(img);
    for (let i = 0; i < 3; i += 1) img.dispatchEvent(new p.win.Event("error"));
    p.setOnline(true);
    expect(p.recovery.armed).toBe(false);
  });

  it("arms at once on one style failure while offline, and reloads when the origin answers after coming online", async () => {
    const p = page();
    p.setOnline(false);
    failLoad(p, "link", "/assets/main.css");
    expect(p.recovery.armed).toBe(true);
    expect(p.warnings[0]).toBe(
      "[sleep-recovery] Reload armed: LINK failed while offline (https://app.test/assets/main.css) (online=false)",
    );
    expect(p.probe).not.toHaveBeenCalled();

    p.setOnline(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.recovery.reloading).toBe(true);
    vi.advanceTimersByTime(119);
    expect(p.reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(p.reload).toHaveBeenCalledOnce();
  });

  it("reloads after 30 s when the origin never answers", async () => {
    const p = page({ probeAnswers: false });
    p.recovery.armReload("test");
    await Promise.resolve();
    vi.advanceTimersByTime(29_999);
    expect(p.recovery.reloading).toBe(false);
    vi.advanceTimersByTime(1);
    expect(p.warnings).toContain("[sleep-recovery] Reloading page: test — fallback after 30s");
    vi.advanceTimersByTime(120);
    expect(p.reload).toHaveBeenCalledOnce();
  });

  it.each([
    { hiddenMs: 119_000, arms: false },
    { hiddenMs: 121_000, arms: true },
  ])("a page hidden for $hiddenMs ms and shown again: armed $arms", ({ hiddenMs, arms }) => {
    const p = page();
    let state: DocumentVisibilityState = "hidden";
    Object.defineProperty(p.win.document, "visibilityState", { get: () => state, configurable: true });
    p.win.document.dispatchEvent(new p.win.Event("visibilitychange"));
    vi.advanceTimersByTime(hiddenMs);
    state = "visible";
    p.win.document.dispatchEvent(new p.win.Event("visibilitychange"));
    // The frames stopped while hidden; the first one after showing sees the same gap.
    p.frame();
    expect(p.recovery.armed).toBe(arms);
    expect(p.warnings.filter((w) => w.includes("Reload armed"))).toHaveLength(arms ? 1 : 0);
    if (arms) expect(p.warnings[0]).toContain("visibility restored after 121s hidden");
  });

  it("arms on a frame gap longer than two minutes and stops watching frames", () => {
    const p = page({ probeAnswers: false });
    p.frame();
    vi.advanceTimersByTime(120_001);
    p.frame();
    expect(p.warnings[0]).toBe("[sleep-recovery] Reload armed: long sleep/background gap (120s) (online=true)");
  });

  it.each([
    ["an error of the page's scripts", (p: Page) => p.win.dispatchEvent(new p.win.ErrorEvent("error", { message: "ChunkLoadError: Loading chunk 7 failed." })), "script error: ChunkLoadError: Loading chunk 7 failed."],
    [
      "a rejected chunk load",
      (p: Page) => {
        const e = new p.win.Event("unhandledrejection") as PromiseRejectionEvent;
        Object.defineProperty(e, "reason", { value: new TypeError("Failed to fetch dynamically imported module: /a.js") });
        p.win.dispatchEvent(e);
      },
      "rejected chunk load: Failed to fetch dynamically imported module: /a.js",
    ],
  ])("arms on %s", (_label, raise, reason) => {
    const p = page({ probeAnswers: false });
    raise(p);
    expect(p.warnings[0]).toBe(`[sleep-recovery] Reload armed: ${reason} (online=true)`);
  });

  it("ignores script errors that are not chunk failures", () => {
    const p = page();
    p.win.dispatchEvent(new p.win.ErrorEvent("error", { message: "TypeError: x is undefined" }));
    expect(p.recovery.armed).toBe(false);
  });

  it("arms when the network comes back after failures, and reloads only once", async () => {
    const p = page();
    failLoad(p, "script", "/assets/a.js");
    p.setOnline(false);
    p.setOnline(true);
    expect(p.warnings[0]).toContain("online after 1 network failures");
    await vi.waitFor(() => expect(p.recovery.reloading).toBe(true));
    p.recovery.armReload("again");
    p.recovery.reloadPage("again");
    vi.advanceTimersByTime(60_000);
    expect(p.reload).toHaveBeenCalledOnce();
  });
});
