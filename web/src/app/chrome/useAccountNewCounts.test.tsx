import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSqliteHost } from "../../testing/harness";
import { MIN, T0, advance, seedThreads, sql, until } from "../../testing/threadListSeed";
import { LAST_SEEN_KEY, readLastSeen, useAccountNewCounts } from "./useAccountNewCounts";

const host = useSqliteHost({ migrated: true });

const A = "acc";
const B = "acc2";
const C = "acc3";
const NOW = T0 + 60 * MIN;
// Each host answer moves the faked clock by a millisecond.
const about = (ms: number) => expect.closeTo(ms, -2) as unknown as number;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});

afterEach(async () => {
  // Unmounted first: the hook's interval would keep the timers running for ever.
  cleanup();
  await vi.runAllTimersAsync();
  vi.useRealTimers();
});

const countQueries = () =>
  host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("INDEXED BY idx_thread_labels_label"));
const accounts = (...ids: string[]) => ids.map((id) => ({ id }));

function counts(ids: string[], activeId: string | null) {
  return renderHook((p: { ids: string[]; activeId: string | null }) => useAccountNewCounts(accounts(...p.ids), p.activeId), {
    initialProps: { ids, activeId },
  });
}
type Hook = ReturnType<typeof counts>;
const entries = (hook: Hook) => Object.fromEntries(hook.result.current);
/** Waits until `queries` count queries have been sent in all and their refresh has landed. */
async function refreshed(queries: number): Promise<void> {
  await until(() => countQueries().length >= queries, "the count queries");
  await advance(5);
}

describe("useAccountNewCounts", () => {
  it.each([
    ["no accounts", [], null],
    ["one account", [A], A],
    ["no active account", [A, B], null],
  ])("is empty with %s and counts nothing", async (_name, ids, activeId) => {
    const hook = counts(ids, activeId);
    await advance(50);
    expect(hook.result.current.size).toBe(0);
    expect(countQueries()).toHaveLength(0);
  });

  it("counts a never-visited account from now, so 0 at first, then what arrives unread in its inbox", async () => {
    const hook = counts([A, B, C], A);
    await refreshed(2);
    expect(entries(hook)).toEqual({ [B]: 0, [C]: 0 });
    expect(readLastSeen()).toEqual({ [A]: about(NOW), [B]: about(NOW), [C]: about(NOW) });

    const later = NOW + MIN;
    await act(() =>
      seedThreads([
        { id: "new", account: B, last: later },
        { id: "two-labels", account: B, last: later, labels: ["INBOX", "work"] },
        { id: "before", account: B, last: NOW - MIN },
        { id: "at-visit", account: B, last: NOW },
        { id: "read", account: B, last: later, read: true },
        { id: "snoozed", account: B, last: later, snoozeUntil: 1 },
        { id: "archived", account: B, last: later, labels: ["archive"] },
        { id: "c-new", account: C, last: later },
        { id: "active", account: A, last: later },
      ]),
    );
    await act(() => sql("INSERT INTO threads (id, account_id, last_message_at, message_count, is_read) VALUES ('empty', $1, $2, 0, 0), ('undated', $1, NULL, 1, 0)", [B, later]));
    await act(() => sql("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, 'empty', 'INBOX'), ($1, 'undated', 'INBOX')", [B]));

    vi.setSystemTime(NOW + 2 * MIN);
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await refreshed(4);
    expect(entries(hook)).toEqual({ [B]: 2, [C]: 1 });
    // The active account's visit moves with every refresh; the others keep theirs.
    expect(readLastSeen()).toEqual({ [A]: about(NOW + 2 * MIN), [B]: about(NOW), [C]: about(NOW) });
  });

  it("refreshes every two minutes, and switching accounts leaves the new active one out", async () => {
    localStorage.setItem(LAST_SEEN_KEY, JSON.stringify({ [B]: NOW - 10 * MIN }));
    await seedThreads([{ id: "b1", account: B, last: NOW - 5 * MIN }]);
    const hook = counts([A, B], A);
    await refreshed(1);
    expect(entries(hook)).toEqual({ [B]: 1 });

    await act(() => seedThreads([{ id: "b2", account: B, last: NOW - MIN }]));
    await advance(119_000);
    expect(countQueries()).toHaveLength(1);
    await advance(1000);
    await refreshed(2);
    expect(entries(hook)).toEqual({ [B]: 2 });

    vi.setSystemTime(NOW + 5 * MIN);
    hook.rerender({ ids: [A, B], activeId: B });
    expect(hook.result.current.has(B)).toBe(false);
    await refreshed(3);
    // A was visited until a moment ago.
    expect(entries(hook)).toEqual({ [A]: 0 });
    expect(readLastSeen()).toEqual({ [A]: about(NOW + 2 * MIN), [B]: about(NOW + 5 * MIN) });
  });

  it.each([
    ["text that is not JSON", "{oops"],
    ["an array", "[1,2]"],
    ["a number", "5"],
    ["null", "null"],
  ])("reads stored %s as no visits", async (_name, stored) => {
    localStorage.setItem(LAST_SEEN_KEY, stored);
    await seedThreads([{ id: "b-old", account: B, last: T0 }]);
    const hook = counts([A, B], A);
    await refreshed(1);
    expect(entries(hook)).toEqual({ [B]: 0 });
    expect(readLastSeen()).toEqual({ [A]: about(NOW), [B]: about(NOW) });
  });

  it("counts 0 for an account whose count fails, and carries on when storage refuses writes", async () => {
    localStorage.setItem(LAST_SEEN_KEY, JSON.stringify({ [B]: 0, [C]: 0 }));
    await seedThreads([
      { id: "b1", account: B, last: T0 },
      { id: "c1", account: C, last: T0 },
    ]);
    host().before("plugin:sql|select", (args) => {
      if ((args.values as unknown[])[0] === B && String(args.query).includes("INDEXED BY")) throw "database disk image is malformed";
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const hook = counts([A, B, C], A);
    await refreshed(2);
    expect(entries(hook)).toEqual({ [B]: 0, [C]: 1 });
  });

  it("stops refreshing when unmounted", async () => {
    const hook = counts([A, B], A);
    await refreshed(1);
    hook.unmount();
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await advance(240_000);
    expect(countQueries()).toHaveLength(1);
  });
});
