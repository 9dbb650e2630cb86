import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The guard is tested as it ships: the inline script is taken out of the boot page itself.
const page = readFileSync(join(process.cwd(), "index.html"), "utf8");
const guard = /<script>([\s\S]*?)<\/script>/.exec(page)![1]!;

interface Probe {
  url: string;
  method: string;
  timeout: number;
  answer(status: number): void;
}

let probes: Probe[];
let reload: ReturnType<typeof vi.fn>;

class FakeXhr {
  status = 0;
  timeout = 0;
  onload: (() => void) | null = null;
  private method = "";
  private url = "";
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  send() {
    probes.push({
      url: this.url,
      method: this.method,
      timeout: this.timeout,
      answer: (status) => {
        this.status = status;
        this.onload?.();
      },
    });
  }
}

// Each run's listeners are taken off again, so that no earlier test's guard answers an event.
const added: Array<() => void> = [];

function runGuard(): void {
  for (const target of [window, document] as EventTarget[]) {
    const original = target.addEventListener.bind(target);
    vi.spyOn(target, "addEventListener").mockImplementation((type, listener, options) => {
      original(type, listener, options);
      added.push(() => target.removeEventListener(type, listener, options));
    });
  }
  new Function(guard)();
}

beforeEach(() => {
  vi.useFakeTimers();
  probes = [];
  reload = vi.fn();
  vi.stubGlobal("XMLHttpRequest", FakeXhr);
  vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload } as unknown as Location);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  added.splice(0).forEach((remove) => remove());
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("boot page guard", () => {
  it("probes the origin 1500 ms after load with a cache-busting HEAD and a 2000 ms limit", () => {
    runGuard();
    vi.advanceTimersByTime(1499);
    expect(probes).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(probes).toHaveLength(1);
    expect(probes[0]!.method).toBe("HEAD");
    expect(probes[0]!.url).toMatch(/^\/\?__guard=\d+$/);
    expect(probes[0]!.timeout).toBe(2000);
    // And then every 2000 ms while the root stays empty.
    vi.advanceTimersByTime(500);
    expect(probes).toHaveLength(2);
    vi.advanceTimersByTime(2000);
    expect(probes).toHaveLength(3);
  });

  it("never probes a page whose root has content, and stops polling", () => {
    document.getElementById("root")!.appendChild(document.createElement("div"));
    runGuard();
    vi.advanceTimersByTime(60_000);
    expect(probes).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([404, 500, 0])("does not recover when the probe is answered with %i", (status) => {
    const fake = { invoke: vi.fn(() => Promise.resolve(null)) };
    window.__DARIV_BRIDGE__ = fake as never;
    runGuard();
    vi.advanceTimersByTime(1500);
    probes[0]!.answer(status);
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });

  it("calls force_reload through the bridge once, however many probes answer", () => {
    const fake = { invoke: vi.fn(() => Promise.resolve(null)) };
    window.__DARIV_BRIDGE__ = fake as never;
    runGuard();
    vi.advanceTimersByTime(3500);
    expect(probes).toHaveLength(2);
    probes[0]!.answer(200);
    probes[1]!.answer(304);
    vi.advanceTimersByTime(10_000);
    expect(fake.invoke.mock.calls).toEqual([["force_reload", "{}"]]);
    expect(probes).toHaveLength(2);
    expect(reload).not.toHaveBeenCalled();
  });

  it.each([
    ["the bridge is absent", undefined],
    ["force_reload fails", { invoke: () => Promise.reject("Navigate failed: x") }],
    [
      "the bridge throws",
      {
        invoke: () => {
          throw new Error("gone");
        },
      },
    ],
  ])("reloads the page itself when %s", async (_label, bridge) => {
    window.__DARIV_BRIDGE__ = bridge as never;
    runGuard();
    vi.advanceTimersByTime(1500);
    probes[0]!.answer(200);
    await vi.waitFor(() => expect(reload).toHaveBeenCalledOnce());
  });

  it("checks again 1500 ms after the window gains focus with an empty root", () => {
    runGuard();
    // The first check at 1500 ms and the first poll at 2000 ms.
    vi.advanceTimersByTime(2000);
    expect(probes).toHaveLength(2);
    window.dispatchEvent(new Event("focus"));
    vi.advanceTimersByTime(1499);
    expect(probes).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(probes).toHaveLength(3);
  });
});
