import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setQueueEnvironmentForTests } from "../queue/environment";
import {
  getRecentlyRestoredThreadIds,
  isRecentlyRestored,
  markRecentlyRestored,
  resetRecentlyRestoredForTests,
} from "./recentlyRestored";

let nowMs = 5_000_000;

beforeEach(() => {
  nowMs = 5_000_000;
  setQueueEnvironmentForTests({ now: () => nowMs });
  resetRecentlyRestoredForTests();
});
afterEach(() => setQueueEnvironmentForTests(null));

describe("recently restored threads", () => {
  it.each([
    { after: 119_000, restored: true },
    { after: 120_000, restored: true },
    { after: 121_000, restored: false },
  ])("$after ms after the mark: $restored", ({ after, restored }) => {
    markRecentlyRestored("a1", "t1");
    nowMs += after;
    expect(isRecentlyRestored("a1", "t1")).toBe(restored);
    // An expired entry is gone for good, even if the clock went back.
    nowMs -= after;
    expect(isRecentlyRestored("a1", "t1")).toBe(restored);
  });

  it("keeps accounts apart, and a scan drops the expired entries of every account", () => {
    markRecentlyRestored("a1", "t1");
    markRecentlyRestored("a2", "t1");
    nowMs += 60_000;
    markRecentlyRestored("a1", "t2");
    expect(isRecentlyRestored("a1", "t3")).toBe(false);
    expect(isRecentlyRestored("a10", "t1")).toBe(false);
    expect(getRecentlyRestoredThreadIds("a1")).toEqual(["t1", "t2"]);

    nowMs += 61_000;
    expect(getRecentlyRestoredThreadIds("a1")).toEqual(["t2"]);
    nowMs -= 61_000;
    expect(getRecentlyRestoredThreadIds("a2")).toEqual([]);
  });
});
