import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../host";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import type { SqliteHost } from "../../testing/sqliteHost";
import { bodyPrefetchIdleForTests, resetBodyPrefetch } from "./bodyPrefetch";
import type { V2Thread } from "./threadListData";
import { ACCOUNT, MIN, T0, advance, seedAccount, seedThreads, until } from "../../testing/threadListSeed";
import { rankThreads, searchDisplayThreads, useV2Search } from "./useV2Search";

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  resetBodyPrefetch();
});

afterEach(async () => {
  cleanup();
  await vi.runAllTimersAsync();
  await bodyPrefetchIdleForTests();
  vi.useRealTimers();
});

/**
 * The host with a hook per call: a call whose arguments contain `held` waits until released, one
 * containing any of `failing` is refused as the host refuses a statement.
 */
function gatedHost(inner: SqliteHost) {
  const gate: { held: string | null; failing: string[]; release: () => void } = {
    held: null,
    failing: [],
    release: () => undefined,
  };
  let opened = Promise.resolve();
  const hold = () => {
    opened = new Promise<void>((resolve) => {
      gate.release = resolve;
    });
  };
  setBridgeForTests({
    async invoke(name: string, argsJson: string): Promise<unknown> {
      const text = argsJson.toLowerCase();
      const refused = gate.failing.find((part) => text.includes(part));
      if (refused) throw `no such table: ${refused}`;
      if (gate.held && text.includes(gate.held)) await opened;
      return inner.invoke(name, argsJson);
    },
    onEvent: () => inner.onEvent(),
  });
  return { gate, hold };
}

const selects = () => host().calls.filter((c) => c.name === "plugin:sql|select").map((c) => String(c.args.query));
const searchSelects = () => selects().filter((q) => q.includes("messages_fts"));
const byIdSelects = () => selects().filter((q) => q.includes("t.id IN ("));
const prefetchSelects = () =>
  host()
    .calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("body_html IS NULL"))
    .map((c) => (c.args.values as unknown[])[1]);

const sorted = <T,>(ids: Iterable<T> | null | undefined) => (ids ? Array.from(ids).sort() : ids);

async function seedMail(): Promise<void> {
  await seedAccount(ACCOUNT, "imap");
  await seedThreads([
    { id: "q1", subject: "Kvartalsrapport mars", last: T0 },
    { id: "q2", subject: "Kvartalsrapport utkast", last: T0 - MIN },
    { id: "l1", subject: "Lunch på fredag", last: T0 - 2 * MIN },
  ]);
}

function render(accountId: string | null = ACCOUNT) {
  return renderHook((p: { accountId: string | null }) => useV2Search(p.accountId), { initialProps: { accountId } });
}

describe("useV2Search while typing", () => {
  it("leaves the view for two characters, searches 500 ms after the third, and is back at once on two", async () => {
    await seedMail();
    const { result } = render();
    act(() => result.current.openSearch());
    act(() => result.current.setQuery("kv"));
    await advance(1000);
    expect([result.current.threadIds, result.current.isSearching, searchSelects()]).toEqual([null, false, []]);

    act(() => result.current.setQuery("kva"));
    await advance(499);
    expect([result.current.threadIds, result.current.isSearching, searchSelects()]).toEqual([null, false, []]);
    await advance(1);
    // Running: an empty result, the spinner on.
    expect(result.current.isSearching).toBe(true);
    expect(sorted(result.current.threadIds)).toEqual([]);
    await until(() => !result.current.isSearching, "the end of the search");
    expect(sorted(result.current.threadIds)).toEqual(["q1", "q2"]);
    expect(result.current.extraThreads.map((t) => t.id).sort()).toEqual(["q1", "q2"]);
    expect(Array.from(result.current.order.values()).sort()).toEqual([0, 1]);
    expect(byIdSelects()).toHaveLength(1);
    // The matches, best first, go to the body prefetch.
    await until(() => prefetchSelects().length >= 2, "the prefetch of the results");
    expect(prefetchSelects().slice(0, 2)).toEqual(
      Array.from(result.current.order.entries())
        .sort((a, b) => a[1] - b[1])
        .map(([id]) => id),
    );

    act(() => result.current.setQuery("kv"));
    expect([result.current.query, result.current.threadIds, result.current.extraThreads]).toEqual(["kv", null, []]);
    expect(result.current.open).toBe(true);
  });

  it("runs at once on Enter, and not for a query of fewer than three characters", async () => {
    await seedMail();
    const { result } = render();
    act(() => result.current.setQuery("  lu "));
    act(() => result.current.runNow());
    await advance(1000);
    expect(searchSelects()).toEqual([]);

    act(() => result.current.setQuery("lunch"));
    await advance(100);
    act(() => result.current.runNow());
    await until(() => result.current.threadIds?.size === 1, "the results");
    expect(sorted(result.current.threadIds)).toEqual(["l1"]);
    // The pending keystroke timer was cancelled: no second run at 500 ms.
    const runs = searchSelects().length;
    await advance(1000);
    expect(searchSelects()).toHaveLength(runs);
  });

  it("applies only the later of two quick searches, its results and its spinner", async () => {
    await seedMail();
    const { gate, hold } = gatedHost(host());
    const { result } = render();
    hold();
    gate.held = "kvartal";
    act(() => result.current.setQuery("kvartal"));
    act(() => result.current.runNow());
    await advance(20);
    act(() => result.current.setQuery("lunch"));
    act(() => result.current.runNow());
    await until(() => !result.current.isSearching, "the end of the second search");
    expect(sorted(result.current.threadIds)).toEqual(["l1"]);

    gate.release();
    await advance(200);
    expect(sorted(result.current.threadIds)).toEqual(["l1"]);
    expect(result.current.extraThreads.map((t) => t.id)).toEqual(["l1"]);
    expect(result.current.isSearching).toBe(false);
  });

  it.each([
    // The full-text statement brings its hits' rows: refused, the search falls back to a plain
    // match, whose rows are then read on their own.
    { what: "the search", failing: ["messages_fts match", "0 as rank from messages m"], log: "[v2-search] search failed:", ids: null, extra: [] },
    { what: "the threads by id", failing: ["t.id in ("], log: "[v2-search] getThreadsByIds failed:", ids: ["l1"], extra: [] },
  ])("logs a failure of $what and shows what it has", async ({ failing, log, ids, extra }) => {
    await seedMail();
    const { gate } = gatedHost(host());
    gate.failing = failing;
    const { result } = render();
    act(() => result.current.setQuery("lunch"));
    act(() => result.current.runNow());
    await until(() => !result.current.isSearching, "the end of the search");
    expect(sorted(result.current.threadIds)).toEqual(ids);
    expect(result.current.extraThreads).toEqual(extra);
    expect(console_.lines.some((l) => l.startsWith(log))).toBe(true);
  });
});

describe("useV2Search and the accounts", () => {
  it("searches every account without one, loads no threads and prefetches nothing", async () => {
    await seedAccount(ACCOUNT, "imap");
    await seedAccount("acc-2", "imap");
    await seedThreads([
      {
        id: "x1",
        subject: "Offert takbyte",
        messages: [{ date: T0 }, { date: T0 - MIN }, { date: T0 - 2 * MIN }],
      },
      { id: "x2", account: "acc-2", subject: "Offert fönster", last: T0 - 3 * MIN },
      { id: "x3", subject: "Annat", last: T0 - 4 * MIN },
    ]);
    const { result } = render(null);
    act(() => result.current.setQuery("offert"));
    act(() => result.current.runNow());
    await until(() => !result.current.isSearching, "the end of the search");

    expect(sorted(result.current.threadIds)).toEqual(["x1", "x2"]);
    // Three hits of x1, one rank.
    expect(sorted(result.current.order.values())).toEqual([0, 1]);
    expect(result.current.extraThreads).toEqual([]);
    await advance(500);
    expect([byIdSelects(), prefetchSelects()]).toEqual([[], []]);
  });

  it("closes, forgets the results and drops a search still running when the account changes", async () => {
    await seedMail();
    await seedAccount("acc-2", "imap");
    const { gate, hold } = gatedHost(host());
    const { result, rerender } = render();
    act(() => result.current.openSearch());
    act(() => result.current.setQuery("lunch"));
    act(() => result.current.runNow());
    await until(() => !result.current.isSearching, "the first search");
    expect(sorted(result.current.threadIds)).toEqual(["l1"]);

    hold();
    gate.held = "kvartal";
    act(() => result.current.setQuery("kvartal"));
    act(() => result.current.runNow());
    await advance(20);
    rerender({ accountId: "acc-2" });
    expect(result.current).toMatchObject({ open: false, query: "", isSearching: false, threadIds: null, extraThreads: [] });
    expect(result.current.order.size).toBe(0);

    gate.release();
    await advance(200);
    expect(result.current).toMatchObject({ open: false, isSearching: false, threadIds: null });
  });
});

describe("search ranks and the list shown", () => {
  it("ranks each thread by its first hit", () => {
    const hits = ["a", "b", "a", "a", "c", "b"].map((thread_id) => ({ thread_id }));
    expect(Array.from(rankThreads(hits))).toEqual([
      ["a", 0],
      ["b", 1],
      ["c", 2],
    ]);
  });

  const thread = (id: string, lastDate: number): V2Thread =>
    ({ id, lastDate, participants: [], categories: ["inbox"] }) as unknown as V2Thread;

  it.each<{ what: string; ids: string[] | null; view: string[]; extra: string[]; order: Record<string, number>; shown: string[] }>([
    { what: "no result: the view as it is", ids: null, view: ["v1", "v2"], extra: [], order: {}, shown: ["v1", "v2"] },
    {
      what: "view threads first, each once, by rank",
      ids: ["v2", "e1", "e2"],
      view: ["v1", "v2"],
      extra: ["e2", "v2", "e1"],
      order: { e1: 0, v2: 1, e2: 2 },
      shown: ["e1", "v2", "e2"],
    },
    {
      what: "threads without a rank last, newest first",
      ids: ["v1", "v2", "e1"],
      view: ["v1", "v2"],
      extra: ["e1"],
      order: { e1: 0 },
      shown: ["e1", "v1", "v2"],
    },
    { what: "a running search: nothing", ids: [], view: ["v1"], extra: [], order: {}, shown: [] },
  ])("$what", ({ ids, view, extra, order, shown }) => {
    const viewThreads = view.map((id, i) => thread(id, T0 - i * MIN));
    const extraThreads = extra.map((id) => ({ ...thread(id, T0 - 10 * MIN), categories: [] }));
    const list = searchDisplayThreads(viewThreads, {
      threadIds: ids && new Set(ids),
      extraThreads,
      order: new Map(Object.entries(order)),
    });
    expect(list.map((t) => t.id)).toEqual(shown);
    if (ids?.includes("v2")) expect(list.find((t) => t.id === "v2")?.categories).toEqual(["inbox"]);
  });
});
