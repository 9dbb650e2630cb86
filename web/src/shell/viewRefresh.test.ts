import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createViewRefresh } from "./viewRefresh";

describe("createViewRefresh", () => {
  let t = 0;
  const clock = () => t;
  beforeEach(() => {
    vi.useFakeTimers();
    t = 0;
  });
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) => {
    t += ms;
    vi.advanceTimersByTime(ms);
  };

  it("reloads on the first report at once, folds a burst into one reload at the end of the gap, and then reloads at once again", () => {
    const reload = vi.fn();
    const refresh = createViewRefresh(reload, 1000, clock);
    refresh.soon();
    expect(reload).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 50; i += 1) {
      advance(10);
      refresh.soon();
    }
    expect(reload).toHaveBeenCalledTimes(1);
    advance(499);
    expect(reload).toHaveBeenCalledTimes(1);
    advance(1);
    expect(reload).toHaveBeenCalledTimes(2);
    // Nothing was reported since: no reload of its own.
    advance(5000);
    expect(reload).toHaveBeenCalledTimes(2);
    refresh.soon();
    expect(reload).toHaveBeenCalledTimes(3);
  });

  it("reloads at once on a report that may not wait, and drops the folded one it replaces", () => {
    const reload = vi.fn();
    const refresh = createViewRefresh(reload, 1000, clock);
    refresh.soon();
    advance(100);
    refresh.soon();
    refresh.now();
    expect(reload).toHaveBeenCalledTimes(2);
    advance(2000);
    expect(reload).toHaveBeenCalledTimes(2);
  });

  it("delivers nothing after it is cancelled", () => {
    const reload = vi.fn();
    const refresh = createViewRefresh(reload, 1000, clock);
    refresh.soon();
    advance(100);
    refresh.soon();
    refresh.cancel();
    advance(2000);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
