import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { graphSyncMissingFolders } from "../../sync/graph/graphRepair";
import type { V2Thread, V2View } from "./threadListData";
import { ACCOUNT, MIN, OWN, T0, advance, manyThreads, seedAccount, seedThreads, sql, until } from "../../testing/threadListSeed";
import { useV2Threads } from "./useV2Threads";

// Fetching a Microsoft 365 folder needs Graph, which no test peer offers.
vi.mock("../../sync/graph/graphRepair", () => ({ graphSyncMissingFolders: vi.fn() }));

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.mocked(graphSyncMissingFolders).mockReset().mockRejectedValue(new Error("not implemented"));
});

afterEach(async () => {
  cleanup();
  await vi.runAllTimersAsync();
  vi.useRealTimers();
});

const view = (id: string, kind: V2View["kind"], more: Partial<V2View> = {}): V2View => ({
  id,
  name: id,
  unread: 0,
  builtin: kind === "builtin",
  kind,
  ...more,
});
const INBOX = view("inbox", "builtin");

interface Props {
  accountId: string | null;
  viewId: string;
  view: V2View | null;
  own: string | null;
}

function render(props: Partial<Props> = {}) {
  const initialProps: Props = { accountId: ACCOUNT, viewId: INBOX.id, view: INBOX, own: OWN, ...props };
  return renderHook((p: Props) => useV2Threads(p.accountId, p.viewId, p.view, p.own), { initialProps });
}

/** The page queries sent so far (every list query selects the representative sender this way). */
const pageQueries = () =>
  host().calls.filter(
    (c) =>
      c.name === "plugin:sql|select" &&
      (String(c.args.query).includes("COALESCE(m.from_name, mf.from_name)") || String(c.args.query).includes("FROM detailed")),
  );
const senderQueries = () =>
  host().calls.filter((c) => c.name === "plugin:sql|select" && String(c.args.query).includes("GROUP BY thread_id, LOWER"));
const ids = (threads: readonly V2Thread[]) => threads.map((t) => t.id);
/** Only the inbox's (Primary) page statement holds this text: the cases hold or fail that read. */
const isInboxPage = (query: unknown) => String(query).includes("'Primary') = 'Primary'");
const fire = (name: string) => act(() => void window.dispatchEvent(new Event(name)));

describe("useV2Threads: first load and pages", () => {
  it("lists the view's first page with every sender filled in", async () => {
    await seedThreads([
      {
        id: "a",
        messages: [
          { from: "anna@x.se", name: "Anna", date: T0 - 2 * MIN },
          { from: "bo@x.se", name: "Bo", date: T0 },
        ],
      },
      { id: "b", last: T0 - MIN },
    ]);
    const { result } = render();
    expect(result.current.loading).toBe(true);
    await until(() => !result.current.loading, "the end of the first load");
    expect(ids(result.current.threads)).toEqual(["a", "b"]);
    expect(result.current.threads[0]?.participants.map((p) => p.name)).toEqual(["Bo", "Anna"]);
    expect(result.current.threads[0]?.categories).toEqual(["inbox"]);
    expect(result.current.hasMore).toBe(false);
    expect(senderQueries()).toHaveLength(1);
  });

  it("has more after 500 rows, clears it on a shorter page, and fetches one page at a time", async () => {
    await seedThreads(manyThreads(700));
    const { result } = render();
    await until(() => !result.current.loading, "the first page");
    expect(result.current.threads).toHaveLength(500);
    expect(result.current.hasMore).toBe(true);
    const pages = pageQueries().length;

    act(() => {
      result.current.loadMore();
      result.current.loadMore();
    });
    await until(() => result.current.threads.length === 700, "the second page");
    await until(() => result.current.threads[699]?.participants[0]?.name === "Sender n699", "its senders");
    expect(pageQueries()).toHaveLength(pages + 1);
    expect(pageQueries().at(-1)?.args.values).toEqual([ACCOUNT, 500, 500]);
    expect(result.current.hasMore).toBe(false);

    act(() => result.current.loadMore());
    await advance(50);
    expect(pageQueries()).toHaveLength(pages + 1);
  });

  it("never loads more for a filter view", async () => {
    await seedThreads(manyThreads(520, "f", { messages: undefined }).map((t) => ({ ...t, messages: [{ from: "anna@x.se", date: t.last }] })));
    const filter = view("filter:1", "filter", { query: "from:anna" });
    const { result } = render({ viewId: filter.id, view: filter });
    await until(() => !result.current.loading, "the filter's threads");
    // The first 500 matching messages, one thread each.
    expect(result.current.threads).toHaveLength(500);
    const selects = host().count("plugin:sql|select");
    act(() => result.current.loadMore());
    await until(() => !result.current.hasMore, "the end of the filter");
    expect(result.current.threads).toHaveLength(500);
    expect(host().count("plugin:sql|select")).toBe(selects);
  });

  it("empties without an account", async () => {
    await seedThreads([{ id: "a" }]);
    const { result, rerender } = render();
    await until(() => result.current.threads.length === 1, "the thread");
    rerender({ accountId: null, viewId: "inbox", view: INBOX, own: null });
    expect(result.current).toMatchObject({ threads: [], hasMore: false, loading: false, backfillingFolder: false });
  });

  it("drops the page of a view that is no longer shown", async () => {
    await seedThreads([{ id: "in1" }, { id: "tr1", labels: ["TRASH"] }]);
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    host().before("plugin:sql|select", async (args) => {
      if (isInboxPage(args.query)) await held;
    });
    const { result, rerender } = render();
    await advance(20);
    const trash = view("trash", "optional", { labelId: "TRASH" });
    rerender({ accountId: ACCOUNT, viewId: trash.id, view: trash, own: OWN });
    await until(() => result.current.threads.length === 1, "the trash page");
    release();
    await advance(50);
    expect(ids(result.current.threads)).toEqual(["tr1"]);
    expect(result.current.loading).toBe(false);
  });

  it("loads afresh on refresh(), and keeps the list when a first load fails", async () => {
    await seedThreads([{ id: "a" }]);
    const { result } = render();
    await until(() => result.current.threads.length === 1, "the first page");
    await seedThreads([{ id: "b", last: T0 + MIN }]);
    act(() => result.current.refresh());
    await until(() => result.current.threads.length === 2, "the new first page");

    host().before("plugin:sql|select", (args) => {
      if (isInboxPage(args.query)) throw "database is locked";
    });
    act(() => result.current.refresh());
    await until(() => console_.lines.some((l) => l.startsWith("[ui-v2] loadThreads failed:") && l.includes("locked")), "the warning");
    await until(() => !result.current.loading, "the end of the load");
    expect(ids(result.current.threads)).toEqual(["b", "a"]);
  });
});

describe("useV2Threads: refreshing", () => {
  it("refreshes once, 600 ms after the last of a burst of the three events, and removes nothing", async () => {
    await seedThreads([
      { id: "a", last: T0 - MIN },
      { id: "b", last: T0 - 2 * MIN, messages: [{ from: "x@x.se", date: T0 - 3 * MIN }, { from: "y@x.se", date: T0 - 2 * MIN }] },
      { id: "c", last: T0 - 3 * MIN },
    ]);
    const { result } = render();
    await until(() => result.current.threads[1]?.participants.length === 2, "the first load");
    const pages = pageQueries().length;

    // Meanwhile "c" left the inbox, "d" arrived and "a" was read.
    await sql("DELETE FROM thread_labels WHERE thread_id = 'c'");
    await sql("UPDATE threads SET is_read = 1 WHERE id = 'a'");
    await seedThreads([{ id: "d", last: T0 }]);

    fire("dariv-sync-done");
    await advance(200);
    fire("dariv-categories-changed");
    await advance(200);
    fire("dariv-threads-changed");
    await advance(599);
    expect(pageQueries()).toHaveLength(pages);
    await advance(1);
    expect(pageQueries()).toHaveLength(pages + 1);
    await until(() => result.current.threads.length === 4, "the refreshed list");
    await advance(2000);
    expect(pageQueries()).toHaveLength(pages + 1);

    expect(ids(result.current.threads)).toEqual(["d", "a", "b", "c"]);
    expect(result.current.threads[1]?.unread).toBe(false);
    // The senders filled in before stay.
    expect(result.current.threads[2]?.participants).toHaveLength(2);
    expect(result.current.hasMore).toBe(false);
  });

  it("drops on refresh the threads a sync removed from the store, also when the page comes back empty", async () => {
    await seedThreads([{ id: "a", last: T0 - MIN }, { id: "b", last: T0 - 2 * MIN }, { id: "c", last: T0 - 3 * MIN }]);
    const { result } = render();
    await until(() => result.current.threads.length === 3, "the first load");

    // "b" left the server (its rows are gone); "c" only left the inbox and stays until a first load.
    await sql("DELETE FROM thread_labels WHERE thread_id = 'b'");
    await sql("DELETE FROM threads WHERE id = 'b'");
    await sql("DELETE FROM thread_labels WHERE thread_id = 'c'");
    fire("dariv-sync-done");
    await advance(600);
    await until(() => result.current.threads.length === 2, "the refreshed list");
    expect(ids(result.current.threads)).toEqual(["a", "c"]);

    await sql("DELETE FROM thread_labels WHERE thread_id = 'a'");
    await sql("DELETE FROM threads WHERE id = 'a'");
    fire("dariv-sync-done");
    await advance(600);
    await until(() => result.current.threads.length === 1, "the list after an empty page");
    expect(ids(result.current.threads)).toEqual(["c"]);
  });

  it("keeps the sent view's recipient names through refreshes and never shows it unread", async () => {
    await seedThreads([
      { id: "s", messages: [{ from: "bo@x.se", name: "Bo", date: T0 - MIN }, { from: OWN, to: "Bo Ek <bo@x.se>", date: T0 }] },
    ]);
    const sent = view("sent", "optional", { labelId: "SENT" });
    const { result } = render({ viewId: sent.id, view: sent });
    await until(() => result.current.threads.length === 1, "the sent thread");
    const check = () => {
      const [thread] = result.current.threads;
      expect(thread?.participants).toEqual([{ name: "Till: Bo Ek", email: "bo@x.se", isHuman: true, avatarSeed: "bo@x.se" }]);
      expect(thread?.unread).toBe(false);
    };
    check();
    const pages = pageQueries().length;
    for (let i = 0; i < 2; i += 1) {
      fire("dariv-sync-done");
      await advance(600);
      await until(() => pageQueries().length === pages + i + 1, "the refresh");
      await advance(20);
      check();
    }
    expect(senderQueries()).toHaveLength(0);
  });

  it("dates snoozed threads by their wake-up time and looks again every 10 s", async () => {
    const wake = Math.floor(T0 / 1000) + 3600;
    await seedThreads([{ id: "z1", snoozeUntil: wake }, { id: "z2", last: T0 - MIN }]);
    const snoozed = view("snoozed", "optional");
    const { result, rerender } = render({ viewId: snoozed.id, view: snoozed });
    await until(() => result.current.threads.length === 1, "the snoozed thread");
    expect(result.current.threads[0]).toMatchObject({ id: "z1", lastDate: wake * 1000, snoozedUntil: wake, categories: ["snoozed"] });

    await sql("UPDATE threads SET is_snoozed = 1, snooze_until = $1 WHERE id = 'z2'", [wake + 60]);
    await advance(9000);
    expect(result.current.threads).toHaveLength(1);
    await advance(1000);
    await until(() => result.current.threads.length === 2, "the interval's refresh");

    // Other views only refresh on mail changes.
    rerender({ accountId: ACCOUNT, viewId: "inbox", view: INBOX, own: OWN });
    await until(() => !result.current.loading, "the inbox");
    const pages = pageQueries().length;
    await advance(25_000);
    expect(pageQueries()).toHaveLength(pages);
  });

  it("warns and keeps the list when a refresh fails", async () => {
    await seedThreads([{ id: "a" }]);
    const { result } = render();
    await until(() => !result.current.loading, "the first load");
    const before = result.current.threads;
    host().before("plugin:sql|select", (args) => {
      if (isInboxPage(args.query)) throw "disk I/O error";
    });
    fire("dariv-sync-done");
    await advance(600);
    await until(() => console_.lines.some((l) => l.startsWith("[ui-v2] sync refresh failed:")), "the warning");
    expect(result.current.threads).toBe(before);
  });
});

describe("useV2Threads: folder back-fill", () => {
  const folder = view("folder:graph-AAA", "folder", { labelId: "graph-AAA", name: "Projekt" });

  it("shows the back-fill of a never-synchronised Microsoft 365 folder until it ends, then what arrived", async () => {
    await seedAccount(ACCOUNT, "office365_api");
    let finish: () => void = () => undefined;
    vi.mocked(graphSyncMissingFolders).mockImplementation(
      () => new Promise((resolve) => (finish = () => resolve({ synced: ["Projekt"], totalStored: 1 }))),
    );
    const { result } = render({ viewId: folder.id, view: folder });
    await until(() => result.current.backfillingFolder, "the back-fill");
    expect(result.current.loading).toBe(false);
    expect(graphSyncMissingFolders).toHaveBeenCalledWith(ACCOUNT, undefined, "graph-AAA");

    await seedThreads([{ id: "arrived", labels: ["graph-AAA"] }]);
    await act(async () => {
      finish();
      window.dispatchEvent(new Event("dariv-sync-done"));
    });
    await until(() => !result.current.backfillingFolder, "the end of the back-fill");
    await advance(600);
    await until(() => result.current.threads.length === 1, "the arrived thread");
    expect(result.current.threads[0]?.id).toBe("arrived");
  });

  it("clears the flag as soon as another view loads, and it stays clear", async () => {
    await seedAccount(ACCOUNT, "office365_api");
    let fail: () => void = () => undefined;
    vi.mocked(graphSyncMissingFolders).mockImplementation(() => new Promise((_, reject) => (fail = () => reject(new Error("429")))));
    const { result, rerender } = render({ viewId: folder.id, view: folder });
    await until(() => result.current.backfillingFolder, "the back-fill");
    rerender({ accountId: ACCOUNT, viewId: "inbox", view: INBOX, own: OWN });
    expect(result.current.backfillingFolder).toBe(false);
    await act(async () => fail());
    await advance(50);
    expect(result.current.backfillingFolder).toBe(false);
    expect(console_.lines.some((l) => l.startsWith("[ui-v2] folder-backfill failed:") && l.includes("429"))).toBe(true);
  });

  it.each<[string, string, boolean]>([
    ["an IMAP folder", "imap", false],
    ["a Gmail label", "gmail_api", false],
    ["a Microsoft 365 folder that has a cursor", "office365_api", true],
  ])("leaves an empty view of %s as it is", async (_case, provider, synced) => {
    await seedAccount(ACCOUNT, provider);
    if (synced) await sql("INSERT INTO graph_folder_sync_state (account_id, folder_id, folder_label) VALUES ($1, 'AAA', 'graph-AAA')", [ACCOUNT]);
    const { result } = render({ viewId: folder.id, view: folder });
    await until(() => !result.current.loading, "the empty folder");
    await advance(50);
    expect(result.current.backfillingFolder).toBe(false);
    expect(graphSyncMissingFolders).not.toHaveBeenCalled();
  });
});
