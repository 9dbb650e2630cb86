/**
 * The new-mail watcher's and the per-account counts' queries on both hosts: the stand-in and the
 * real `dariv-hostd`, whose SQLite must accept the pinned index and the fixed join order.
 */
import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { debugLog } from "../../core/debugLog";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { MIN, T0, seedThreads, sql } from "../../testing/threadListSeed";
import { countNewInboxSince, LAST_SEEN_KEY, useAccountNewCounts } from "./useAccountNewCounts";
import { fetchUnreadInboxThreads, useNewMailNotifier, type NewMailEvent } from "./useNewMailNotifier";

const A = "acc";
const B = "acc2";

describe.each(MIGRATED_PEERS)("new-mail watchers on %s", (_name, make) => {
  useDbPeer(make);

  it("reads the seed, the tick with the latest sender, and the new-inbox count", async () => {
    await seedThreads([
      { id: "old", last: T0 - MIN },
      {
        id: "twins",
        subject: "Plans",
        messages: [
          { from: "early@x.se", name: "Early", date: T0 - 5 * MIN },
          { from: "a@x.se", name: "Anna", date: T0 },
          { from: "b@x.se", name: "Bo", date: T0 },
        ],
      },
      { id: "read", last: T0 + MIN, read: true },
      { id: "arch", last: T0 + MIN, labels: ["archive"] },
      { id: "b1", account: B, last: T0 + MIN },
      { id: "b2", account: B, last: T0 + 2 * MIN, labels: ["INBOX", "work"] },
      { id: "b-snoozed", account: B, last: T0 + 2 * MIN, snoozeUntil: 1 },
      { id: "b-old", account: B, last: T0 - MIN },
    ]);

    const seed = await fetchUnreadInboxThreads(A);
    expect(seed.map((r) => [r.id, r.last_message_at, r.subject, r.from_name])).toEqual([
      ["twins", T0, null, null],
      ["old", T0 - MIN, null, null],
    ]);

    const tick = await fetchUnreadInboxThreads(A, T0 - MIN);
    expect(tick.map((r) => [r.id, r.subject, r.from_name, r.from_address]).sort((x, y) => String(x[2]).localeCompare(String(y[2])))).toEqual([
      ["twins", "Plans", "Anna", "a@x.se"],
      ["twins", "Plans", "Bo", "b@x.se"],
    ]);

    expect(await countNewInboxSince(B, T0)).toBe(2);
    expect(await countNewInboxSince(B, T0 + MIN)).toBe(1);
    expect(await countNewInboxSince(A, T0 + MIN)).toBe(0);
  });

  it("the hooks report new mail and count another account's", async () => {
    localStorage.setItem(LAST_SEEN_KEY, JSON.stringify({ [B]: T0 }));
    vi.spyOn(console, "info").mockImplementation(() => {});
    await seedThreads([
      { id: "there", last: T0 },
      { id: "b1", account: B, last: T0 + MIN },
    ]);
    debugLog.clear();
    const events: NewMailEvent[] = [];
    const notifier = renderHook(() => useNewMailNotifier(A, (e) => void events.push(e)));
    const counts = renderHook(() => useAccountNewCounts([{ id: A }, { id: B }], A));
    await waitFor(() => expect(Object.fromEntries(counts.result.current)).toEqual({ [B]: 1 }));
    await waitFor(() => expect(debugLog.snapshot().map((e) => e.label)).toContain("Seeded silently"));

    await seedThreads([{ id: "arrived", last: T0 + 2 * MIN, subject: "Hi", messages: [{ from: "c@x.se", name: "Cid", date: T0 + 2 * MIN }] }]);
    await sql("UPDATE threads SET last_message_at = $1 WHERE id = 'b1'", [T0 + 3 * MIN]);
    await seedThreads([{ id: "b2", account: B, last: T0 + 3 * MIN }]);
    // The seed has landed once the listener is in place; keep announcing until the tick runs.
    await waitFor(() => {
      window.dispatchEvent(new Event("dariv-sync-done"));
      expect(events.map((e) => [e.threadId, e.fromName, e.subject])).toEqual([["arrived", "Cid", "Hi"]]);
    }, { timeout: 15_000, interval: 350 });
    await waitFor(() => expect(Object.fromEntries(counts.result.current)).toEqual({ [B]: 2 }));
    notifier.unmount();
    counts.unmount();
    localStorage.clear();
  });
});
