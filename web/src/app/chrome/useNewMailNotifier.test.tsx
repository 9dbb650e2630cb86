import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { debugLog } from "../../core/debugLog";
import { useSqliteHost } from "../../testing/harness";
import { ACCOUNT, MIN, T0, advance, drive, seedThreads, sql, until, type SeedThread } from "../../testing/threadListSeed";
import { fetchUnreadInboxThreads, useNewMailNotifier, type NewMailEvent } from "./useNewMailNotifier";

const host = useSqliteHost({ migrated: true });
const OTHER = "acc2";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(T0 + 60 * MIN);
  vi.spyOn(console, "info").mockImplementation(() => {});
  debugLog.clear();
});

afterEach(async () => {
  await vi.runAllTimersAsync();
  vi.useRealTimers();
});

const isSeed = (q: string) => q.includes("NULL AS from_name");
const isTick = (q: string) => q.includes("m.from_name");
const queries = (which: (q: string) => boolean) =>
  host().calls.filter((c) => c.name === "plugin:sql|select" && which(String(c.args.query))).length;
const entries = () => debugLog.snapshot().map((e) => [e.kind, e.label, e.data]);

function watch(accountId: string | null = ACCOUNT) {
  const events: NewMailEvent[] = [];
  const hook = renderHook((p: { accountId: string | null; onNewMail: (e: NewMailEvent) => void }) => useNewMailNotifier(p.accountId, p.onNewMail), {
    initialProps: { accountId, onNewMail: (e: NewMailEvent) => void events.push(e) },
  });
  return { events, hook };
}

const seeded = () => until(() => debugLog.snapshot().some((e) => e.label === "Seeded silently" || e.label === "Notifier seed failed"), "the seed");
const syncDone = () => act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
/** One synchronisation's end and the look that follows it. */
async function tick(): Promise<void> {
  const before = queries(isTick) + queries(isSeed);
  syncDone();
  await advance(300);
  await until(() => queries(isTick) + queries(isSeed) > before, "the tick's query");
  await advance(5);
}
const arrive = (threads: SeedThread[]) => act(() => seedThreads(threads));
const ids = (events: NewMailEvent[]) => events.map((e) => e.threadId);

describe("useNewMailNotifier", () => {
  it("takes in what is there silently, then reports each new unread inbox thread once per sync", async () => {
    await seedThreads([
      { id: "old1", last: T0 },
      { id: "old2", last: T0 - MIN },
      { id: "read", last: T0 + MIN, read: true },
    ]);
    const { events } = watch();
    await seeded();
    expect(entries()).toEqual([["notifier", "Seeded silently", { accountId: ACCOUNT, unreadCount: 2 }]]);

    await arrive([
      { id: "new", last: T0 + 2 * MIN, subject: "  Lunch?  ", messages: [{ from: "anna@x.se", name: " Anna ", date: T0 + 2 * MIN }] },
      { id: "archived", last: T0 + 3 * MIN, labels: ["archive"] },
      { id: "elsewhere", account: OTHER, last: T0 + 3 * MIN },
      { id: "seen-read", last: T0 + 3 * MIN, read: true },
    ]);
    // A burst of events is one look, 300 ms after the last.
    syncDone();
    await advance(200);
    syncDone();
    await advance(299);
    expect(queries(isTick)).toBe(0);
    await advance(1);
    await until(() => events.length > 0, "the report");
    expect(queries(isTick)).toBe(1);
    expect(events).toEqual([{ threadId: "new", fromName: "Anna", fromAddress: "anna@x.se", sender: "Anna", subject: "Lunch?", at: T0 + 2 * MIN }]);

    await tick();
    expect(ids(events)).toEqual(["new"]);
  });

  it("falls back to the address, then 'Okänd', and to '(inget ämne)'", async () => {
    const { events } = watch();
    await seeded();
    await arrive([
      { id: "addr", last: T0 + 3 * MIN, subject: "", messages: [{ from: "bo@x.se", name: "   ", date: T0 + 3 * MIN }] },
      { id: "nobody", last: T0 + 2 * MIN, subject: null, messages: [{ from: null, name: null, date: T0 + 2 * MIN }] },
      { id: "blank", last: T0 + MIN, subject: " ", messages: [{ from: "  ", name: "", date: T0 + MIN }] },
    ]);
    await tick();
    expect(events.map((e) => [e.threadId, e.fromName, e.fromAddress, e.subject])).toEqual([
      ["addr", "bo@x.se", "bo@x.se", "(inget ämne)"],
      ["nobody", "Okänd", null, "(inget ämne)"],
      ["blank", "Okänd", "  ", "(inget ämne)"],
    ]);
    // The notifier is handed the sender as it is: its own text stands in for none.
    expect(events.map((e) => e.sender)).toEqual(["bo@x.se", "", ""]);
  });

  it("reports a thread whose two latest messages share a date once", async () => {
    const { events } = watch();
    await seeded();
    await arrive([
      {
        id: "twins",
        messages: [
          { from: "a@x.se", date: T0 + MIN },
          { from: "b@x.se", date: T0 + MIN },
        ],
      },
    ]);
    expect(await drive(fetchUnreadInboxThreads(ACCOUNT, 0))).toHaveLength(2);
    await tick();
    expect(ids(events)).toEqual(["twins"]);
  });

  it("with nothing unread at the start, reports every thread unread since; a thread read and answered again is not reported twice", async () => {
    await seedThreads([{ id: "was-read", last: T0 - 30 * MIN, read: true }]);
    const { events } = watch();
    await seeded();
    await act(() => sql("UPDATE threads SET is_read = 0 WHERE id = 'was-read'"));
    await arrive([{ id: "fresh", last: T0 + MIN }]);
    await tick();
    expect(ids(events)).toEqual(["fresh", "was-read"]);

    await act(() => sql("UPDATE threads SET is_read = 1 WHERE id = 'fresh'"));
    await act(() => sql("UPDATE threads SET is_read = 0, last_message_at = $1 WHERE id = 'fresh'", [T0 + 10 * MIN]));
    await tick();
    expect(ids(events)).toEqual(["fresh", "was-read"]);
  });

  it("a failed seed reports nothing and is tried again, silently, on the next sync", async () => {
    let failSeed = true;
    host().before("plugin:sql|select", (args) => {
      if (failSeed && isSeed(String(args.query))) {
        failSeed = false;
        throw "database is locked";
      }
    });
    await seedThreads([{ id: "old", last: T0 }]);
    const { events } = watch();
    await seeded();
    expect(entries()).toEqual([["error", "Notifier seed failed", "database is locked"]]);

    await arrive([{ id: "meanwhile", last: T0 + MIN }]);
    await tick();
    expect(queries(isSeed)).toBe(2);
    expect(queries(isTick)).toBe(0);
    expect(entries().at(-1)).toEqual(["notifier", "Seeded silently", { accountId: ACCOUNT, unreadCount: 2 }]);
    expect(events).toEqual([]);

    await arrive([{ id: "later", last: T0 + 2 * MIN }]);
    await tick();
    expect(ids(events)).toEqual(["later"]);
  });

  it("a receiver that throws on one thread still hears of the others", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard: string[] = [];
    const { hook } = watch();
    hook.rerender({
      accountId: ACCOUNT,
      onNewMail: (e) => {
        heard.push(e.threadId);
        if (e.threadId === "newest") throw new Error("toast failed");
      },
    });
    await seeded();
    await arrive([
      { id: "newest", last: T0 + 2 * MIN },
      { id: "older", last: T0 + MIN },
    ]);
    await tick();
    expect(heard).toEqual(["newest", "older"]);
    expect(errors).toHaveBeenCalledTimes(1);
  });

  it("a failed tick is logged and the next sync looks again from the same watermark", async () => {
    const { events } = watch();
    await seeded();
    await arrive([{ id: "new", last: T0 + MIN }]);
    let failTick = true;
    host().before("plugin:sql|select", (args) => {
      if (failTick && isTick(String(args.query))) {
        failTick = false;
        throw "disk I/O error";
      }
    });
    await tick();
    expect(events).toEqual([]);
    expect(entries().at(-1)).toEqual(["error", "Notifier tick failed", "disk I/O error"]);
    await tick();
    expect(ids(events)).toEqual(["new"]);
  });

  it("starts over for another account, drops the old account's late answer, and keeps going with a new callback", async () => {
    await seedThreads([
      { id: "a-old", last: T0 },
      { id: "b-old", account: OTHER, last: T0 },
    ]);
    // Hold the first account's seed until the switch has happened.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    host().before("plugin:sql|select", async (args) => {
      if (isSeed(String(args.query)) && (args.values as unknown[])[0] === ACCOUNT) await held;
    });
    const { events, hook } = watch();
    await advance(5);
    const later: NewMailEvent[] = [];
    hook.rerender({ accountId: OTHER, onNewMail: (e) => void later.push(e) });
    await seeded();
    release();
    await advance(5);
    expect(entries()).toEqual([["notifier", "Seeded silently", { accountId: OTHER, unreadCount: 1 }]]);

    await arrive([
      { id: "a-new", last: T0 + MIN },
      { id: "b-new", account: OTHER, last: T0 + MIN },
    ]);
    // A new callback is used as it is, without a new seed.
    const newest: NewMailEvent[] = [];
    hook.rerender({ accountId: OTHER, onNewMail: (e) => void newest.push(e) });
    await tick();
    expect([ids(events), ids(later), ids(newest)]).toEqual([[], [], ["b-new"]]);
    expect(queries(isSeed)).toBe(2);

    // Back to the first account: its memory starts afresh, so what arrived meanwhile is taken in.
    hook.rerender({ accountId: ACCOUNT, onNewMail: (e) => void newest.push(e) });
    await until(() => queries(isSeed) === 3, "the new seed");
    await advance(5);
    await tick();
    expect(ids(newest)).toEqual(["b-new"]);
  });

  it("does nothing without an account, and stops listening on unmount", async () => {
    const { hook } = watch(null);
    await advance(5);
    syncDone();
    await advance(400);
    expect(queries(() => true)).toBe(0);
    hook.rerender({ accountId: ACCOUNT, onNewMail: () => {} });
    await seeded();
    hook.unmount();
    syncDone();
    await advance(400);
    expect(queries(isTick)).toBe(0);
  });
});
