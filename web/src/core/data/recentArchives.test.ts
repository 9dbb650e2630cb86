import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { getDb, prewarmForTests } from "../db/database";
import {
  getRecentlyArchivedThreadIds,
  installRecentArchivesSweep,
  markRecentlyArchived,
  resetRecentArchivesForTests,
  unmarkRecentlyArchived,
} from "./recentArchives";
import { setThreadLabels } from "./threads";

const host = useSqliteHost({ migrated: true });
const log = captureConsole();

let threadsChanged = 0;
const onThreadsChanged = () => (threadsChanged += 1);

beforeEach(async () => {
  // Opened on real timers: the stand-in answers each call on a later timer turn.
  await getDb();
  await prewarmForTests();
  resetRecentArchivesForTests();
  threadsChanged = 0;
  window.addEventListener("dariv-threads-changed", onThreadsChanged);
});

afterEach(async () => {
  resetRecentArchivesForTests();
  await vi.runAllTimersAsync();
  vi.useRealTimers();
  window.removeEventListener("dariv-threads-changed", onThreadsChanged);
});

const syncDone = () => window.dispatchEvent(new Event("dariv-sync-done"));

// Read straight from the file: a read through the stand-in waits for a timer turn, and the
// timers are fake while a sweep is watched.
function labelsOf(accountId: string, threadId: string): string[] {
  const db = host().openDirect();
  try {
    return db
      .prepare("SELECT label_id FROM thread_labels WHERE account_id = ? AND thread_id = ? ORDER BY label_id")
      .pluck()
      .all(accountId, threadId) as string[];
  } finally {
    db.close();
  }
}

function sweepsSince(from: number): number {
  return host()
    .calls.slice(from)
    .filter((c) => c.name === "db_execute_batch" && (c.args.statements as Array<{ sql: string }>)[0]?.sql.startsWith("DELETE FROM thread_labels"))
    .length;
}

describe("the recently-archived registry", () => {
  it("reports a thread for 120 s, then drops it and every other expired entry", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    markRecentlyArchived("acc", "t1");
    markRecentlyArchived("acc", "t2");
    markRecentlyArchived("acc2", "t3");
    unmarkRecentlyArchived("acc", "t2");

    await vi.advanceTimersByTimeAsync(119_000);
    expect(getRecentlyArchivedThreadIds("acc")).toEqual(["t1"]);
    expect(getRecentlyArchivedThreadIds("acc2")).toEqual(["t3"]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(getRecentlyArchivedThreadIds("acc")).toEqual([]);

    // Back at a time when the entries would be live: gone, not merely hidden, for both accounts.
    vi.setSystemTime(t0 + 1_000);
    expect(getRecentlyArchivedThreadIds("acc")).toEqual([]);
    expect(getRecentlyArchivedThreadIds("acc2")).toEqual([]);
  });
});

describe("the sweep after a sync", () => {
  it("runs at once on every pass and once more 2.5 s after the last of a burst", async () => {
    await setThreadLabels("acc", "archived", ["INBOX", "Work"]);
    await setThreadLabels("acc", "inbox", ["INBOX"]);
    await setThreadLabels("acc2", "archived", ["INBOX"]);
    markRecentlyArchived("acc", "archived");
    installRecentArchivesSweep();
    vi.useFakeTimers();
    const from = host().calls.length;

    for (let i = 0; i < 3; i += 1) {
      syncDone();
      await vi.advanceTimersByTimeAsync(i < 2 ? 1_000 : 2_499);
    }
    expect(sweepsSince(from)).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(sweepsSince(from)).toBe(4);
    await vi.advanceTimersByTimeAsync(10_000);
    expect([sweepsSince(from), threadsChanged]).toEqual([4, 4]);

    expect(labelsOf("acc", "archived")).toEqual(["Work"]);
    expect(labelsOf("acc", "inbox")).toEqual(["INBOX"]);
    expect(labelsOf("acc2", "archived")).toEqual(["INBOX"]);
  });

  it("does nothing when no thread is marked, or none is live any more", async () => {
    vi.useFakeTimers();
    const from = host().calls.length;
    syncDone();
    await vi.advanceTimersByTimeAsync(3_000);
    markRecentlyArchived("acc", "t");
    await vi.advanceTimersByTimeAsync(120_000);
    syncDone();
    await vi.advanceTimersByTimeAsync(3_000);
    expect([sweepsSince(from), threadsChanged]).toEqual([0, 0]);
  });

  it("logs a failed delete, stops there, and still reports the change", async () => {
    await setThreadLabels("acc", "t", ["INBOX"]);
    await setThreadLabels("acc2", "t", ["INBOX"]);
    markRecentlyArchived("acc", "t");
    markRecentlyArchived("acc2", "t");
    host().failNext("db_execute_batch", "SQL error: database is locked");
    vi.useFakeTimers();

    syncDone();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.lines.filter((l) => l.startsWith("[recentArchives]"))).toEqual([
      "[recentArchives] sync-done sweep failed: SQL error: database is locked",
    ]);
    expect(threadsChanged).toBe(1);
    // The loop ended at the failure: the second account waits for the trailing sweep.
    expect(labelsOf("acc2", "t")).toEqual(["INBOX"]);

    // The host's answer comes a timer turn after the trailing sweep's call.
    await vi.advanceTimersByTimeAsync(2_510);
    expect(threadsChanged).toBe(2);
    expect([labelsOf("acc", "t"), labelsOf("acc2", "t")]).toEqual([[], []]);
  });
});
