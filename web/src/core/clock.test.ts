import { afterEach, describe, expect, it } from "vitest";
import { replaceableClock, systemClock, unixSeconds } from "./clock";

describe("replaceableClock", () => {
  const clock = replaceableClock();
  afterEach(() => clock.replace(null));

  it("reads the system's time until a part is replaced, and again after null", async () => {
    const before = Date.now();
    expect(clock.now()).toBeGreaterThanOrEqual(before);
    clock.replace({ now: () => 42 });
    expect(clock.now()).toBe(42);
    // A part that is not replaced stays the system's.
    const paused: number[] = [];
    clock.replace({ sleep: async (ms) => void paused.push(ms) });
    await clock.sleep(5000);
    expect(paused).toEqual([5000]);
    expect(clock.now()).toBeGreaterThanOrEqual(before);
    clock.replace(null);
    expect(clock.sleep).not.toBe(systemClock.sleep);
    await clock.sleep(0);
    expect(paused).toEqual([5000]);
  });

  it.each([
    [0, 0],
    [999, 0],
    [1000, 1],
    [1_700_000_000_999, 1_700_000_000],
  ])("unixSeconds(%d) is %d", (ms, seconds) => {
    expect(unixSeconds(ms)).toBe(seconds);
  });
});
