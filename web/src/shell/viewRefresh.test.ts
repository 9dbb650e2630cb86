import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useV2Threads } from "../app/list/useV2Threads";
import type { V2View } from "../app/list/threadListData";
import { useSqliteHost } from "../testing/harness";
import { ACCOUNT, MIN, OWN, T0, advance, manyThreads, seedThreads, until, useFakeClock } from "../testing/threadListSeed";
import { createViewRefresh, INBOX_REFRESH_GAP_MS, INBOX_REFRESH_LONGEST_GAP_MS, type ViewRefresh } from "./viewRefresh";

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

  // The fake timers' own clock, so that a reload fired in the middle of a step reads its own time.
  const timersClock = () => Date.now();
  const run = (refresh: ViewRefresh, reports: number) => {
    for (let i = 0; i < reports; i += 1) {
      refresh.soon();
      vi.advanceTimersByTime(30);
    }
  };

  it("spaces the reloads of a long run of reports further apart as it goes, up to the longest gap, and delivers its last", () => {
    const start = Date.now();
    const at: number[] = [];
    const refresh = createViewRefresh(() => at.push(Date.now() - start), 1000, timersClock, 5000);
    // A report every 30 ms for half a minute, as a large first sync reports its chunks.
    run(refresh, 1000);
    const lastReport = Date.now() - start - 30;
    vi.advanceTimersByTime(10_000);
    const gaps = at.slice(1).map((when, i) => when - (at[i] as number));
    // The first reload at once, the next ones a second apart, as the newest mail needs them.
    expect(at.slice(0, 3)).toEqual([0, 1000, 2000]);
    expect(gaps.every((gap, i) => gap >= 1000 && gap <= 5000 && (i === 0 || gap >= (gaps[i - 1] as number)))).toBe(true);
    expect(Math.max(...gaps)).toBe(5000);
    expect(at.length).toBeLessThan(15);
    // The last report is delivered: a reload follows it.
    expect(at[at.length - 1]).toBeGreaterThanOrEqual(lastReport);
  });

  it.each([
    ["a quiet stretch as long as the longest gap", () => vi.advanceTimersByTime(10_000)],
    ["the end of the run", (r: ViewRefresh) => r.end()],
  ])("starts a new run after %s: its first report reloads at once and its gaps start short again", (_what, close) => {
    const at: number[] = [];
    const refresh = createViewRefresh(() => at.push(Date.now()), 1000, timersClock, 5000);
    run(refresh, 400);
    close(refresh);
    at.length = 0;
    const started = Date.now();
    run(refresh, 2);
    vi.advanceTimersByTime(2000);
    expect(at).toEqual([started, started + 1000]);
  });
});

describe("the inbox list over a long first sync's reports", () => {
  const host = useSqliteHost({ migrated: true });
  useFakeClock();

  const INBOX: V2View = { id: "inbox", name: "inbox", unread: 0, builtin: true, kind: "builtin" };
  const pageQueries = () =>
    host().calls.filter(
      (c) =>
        c.name === "plugin:sql|select" &&
        (String(c.args.query).includes("COALESCE(m.from_name, mf.from_name)") || String(c.args.query).includes("FROM detailed")),
    ).length;

  it("shows the newest mail within the first seconds and new mail all along, in a few reloads, and ends on the whole inbox", async () => {
    const { result } = renderHook(() => useV2Threads(ACCOUNT, INBOX.id, INBOX, OWN));
    await until(() => !result.current.loading, "the first load");
    const before = pageQueries();
    // Reloads as the root wires them: window events from the folded reports.
    const refresh = createViewRefresh(
      () => window.dispatchEvent(new Event("dariv-sync-done")),
      INBOX_REFRESH_GAP_MS,
      () => Date.now(),
      INBOX_REFRESH_LONGEST_GAP_MS,
    );
    // 300 chunks of two threads, newest first, one every 100 ms, each reported ready.
    const listedAt = new Map<number, number>();
    for (let chunk = 0; chunk < 300; chunk += 1) {
      await seedThreads(manyThreads(2, `c${chunk}-`).map((t, i) => ({ ...t, last: T0 - (2 * chunk + i) * MIN })));
      refresh.soon();
      await advance(100);
      listedAt.set(chunk, result.current.threads.length);
    }
    // The sync's own event at its end.
    window.dispatchEvent(new Event("dariv-sync-done"));
    await advance(10_000);
    await until(() => result.current.threads.length === 500, "the whole first page");

    // The newest threads listed within two seconds, and more mail listed after each later gap.
    expect(listedAt.get(19)).toBeGreaterThan(0);
    expect(result.current.threads[0]?.id).toBe("c0-0");
    const shown = [...listedAt.values()];
    const changes = shown.filter((n, i) => i > 0 && n !== shown[i - 1]).length;
    expect(changes).toBeGreaterThanOrEqual(6);
    // Half a minute of reports costs a dozen reloads, not one a second.
    expect(pageQueries() - before).toBeLessThanOrEqual(13);
  });
});

