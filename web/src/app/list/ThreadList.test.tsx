import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CatalogueProvider, i18n } from "../../locales";
import { useSqliteHost } from "../../testing/harness";
import { RowKeys, ThreadList, type ThreadListProps } from "./ThreadList";

function renderList(over: Partial<ThreadListProps>) {
  const props: ThreadListProps = {
    threads: [],
    messagesByThreadId: new Map(),
    activeThreadId: null,
    focusedMessageId: null,
    multiSelected: new Set(),
    expandedThreadIds: new Set(),
    accountId: "acc",
    onOpenPopout: vi.fn(),
    onSelect: vi.fn(),
    onSelectMessage: vi.fn(),
    onToggleExpand: vi.fn(),
    onToggleMulti: vi.fn(),
    onRangeSelect: vi.fn(),
    onContextMenu: vi.fn(),
    loading: false,
    loadingLabel: "",
    viewId: "inbox",
    isSearchActive: false,
    hasMore: false,
    onLoadMore: vi.fn(),
    backfillingFolder: false,
    ...over,
  };
  i18n.activate("en");
  return render(
    <CatalogueProvider>
      <ThreadList {...props} />
    </CatalogueProvider>,
  );
}

const host = useSqliteHost({ migrated: true });

describe("ThreadList empty states", () => {
  // the state, the view, the first line shown: the earlier rows of the table win
  const ORDER: Array<[string, Partial<ThreadListProps>, string]> = [
    ["loading wins over everything", { loading: true, loadingLabel: "inbox", isSearchActive: true, backfillingFolder: true }, "Loading inbox…"],
    ["loading without a label", { loading: true, viewId: "folder:x" }, "Loading…"],
    ["a finished search, even in the inbox", { isSearchActive: true, backfillingFolder: true }, "No matches."],
    ["a folder being fetched", { backfillingFolder: true, viewId: "folder:x" }, "Syncing folder…"],
    ["the inbox", { viewId: "inbox" }, "Good"],
    ["the primary category", { viewId: "Primary" }, "Good"],
    ["any other view", { viewId: "sent" }, "Nothing here."],
  ];

  it.each(ORDER)("%s", async (_case, over, first) => {
    const { container } = renderList(over);
    expect(container.textContent).toContain(first);
    // Let the inbox-zero screen's streak read settle inside the test.
    await act(async () => undefined);
  });

  it.each([
    ["loading", { loading: true }, "This only takes a moment."],
    ["search", { isSearchActive: true }, "Try other words or remove the filter."],
    ["backfill", { backfillingFolder: true }, "Syncing folder…"],
    ["other", { viewId: "archive" }, "Try another view or clear the filter."],
  ])("the %s state has its second line", (_case, over, text) => {
    renderList(over);
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });
});

describe("InboxZeroScreen", () => {
  afterEach(() => vi.useRealTimers());

  const dayKey = (offset: number) => {
    const d = new Date();
    d.setDate(d.getDate() + offset);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  };
  function logDays(offsets: number[]) {
    const db = host().openDirect();
    try {
      db.prepare("DELETE FROM inbox_zero_log").run();
      for (const offset of offsets) db.prepare("INSERT INTO inbox_zero_log (date, first_achieved_at) VALUES (?, 1)").run(dayKey(offset));
    } finally {
      db.close();
    }
  }
  const values = (c: HTMLElement) => [...c.querySelectorAll(".v2-inbox-zero-streak-card")].map((card) => card.textContent);

  it.each([
    [8, "Good morning"],
    [12, "Good afternoon"],
    [16, "Good afternoon"],
    [17, "Good evening"],
  ])("at %i o'clock greets with %s", async (hour, greeting) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 4, 4, hour, 30));
    const { container } = renderList({});
    expect(container.querySelector(".v2-inbox-zero-title")!.textContent).toBe(greeting);
    expect(container.querySelector(".v2-inbox-zero-subtitle")!.textContent).toBe("Your inbox is empty. Enjoy the calm.");
    await act(async () => undefined);
  });

  it("shows no cards without a streak, no trophy for a best of 1, and reloads on the inbox-zero event", async () => {
    const { container } = renderList({});
    await act(async () => undefined);
    expect(container.querySelector(".v2-inbox-zero-streaks")).toBeNull();

    logDays([0]);
    act(() => void window.dispatchEvent(new Event("dariv-inbox-zero")));
    await waitFor(() => expect(values(container)).toEqual(["1day in a row"]));

    logDays([0, -1, -3, -4, -5]);
    act(() => void window.dispatchEvent(new Event("dariv-inbox-zero")));
    await waitFor(() => expect(values(container)).toEqual(["2days in a row", "3best streak"]));
    expect(container.querySelectorAll(".lucide-trophy")).toHaveLength(1);
  });

  it("a failed read keeps the streak shown", async () => {
    logDays([0, -1]);
    const { container } = renderList({});
    await waitFor(() => expect(values(container)).toEqual(["2days in a row", "2best streak"]));
    host().failNext("db_select", "SQL error: disk I/O error");
    await act(async () => void window.dispatchEvent(new Event("dariv-inbox-zero")));
    expect(values(container)).toEqual(["2days in a row", "2best streak"]);
  });
});

describe("row keys", () => {
  interface Step {
    ids: string;
    held?: string;
    focused?: string;
    /**
     * Per row: "=t" the key thread t had in the step before, "@n" the key of the n-th row before,
     * "new" a key the step before did not use.
     */
    keys?: string;
  }
  const split = (text: string) => (text ? text.split(" ") : []);
  const SIX = "a b c d e f";
  const cases: { name: string; steps: Step[] }[] = [
    {
      name: "after a small scroll the rows that stay keep their keys and a new one takes a leaver's",
      steps: [{ ids: SIX }, { ids: "b c d e f g", keys: "=b =c =d =e =f @0" }, { ids: "a b c d e f", keys: "@5 =b =c =d =e =f" }],
    },
    {
      name: "after a jump each place keeps its key",
      steps: [{ ids: SIX }, { ids: "k l m n o p", keys: "@0 @1 @2 @3 @4 @5" }],
    },
    {
      name: "after a fast scroll that leaves fewer than half the rows each place keeps its key",
      steps: [{ ids: SIX }, { ids: "e f g h i j", keys: "@0 @1 @2 @3 @4 @5" }],
    },
    {
      name: "a held row keeps its key wherever it goes, and the place it left takes another",
      steps: [{ ids: SIX }, { ids: "f g h i j k", held: "f", keys: "=f @1 @2 @3 @4 new" }],
    },
    {
      name: "a held row whose thread leaves keeps its key from the others for that render",
      steps: [{ ids: SIX }, { ids: "g h i j k l", held: "c", keys: "@0 @1 new @3 @4 @5" }, { ids: "m n o p q r", held: "c", keys: "@0 @1 @2 @3 @4 @5" }],
    },
    {
      name: "a held thread that comes into the list gets a new key",
      steps: [{ ids: SIX }, { ids: "x b c d e f", held: "x", keys: "new =b =c =d =e =f" }],
    },
    {
      name: "a focused row keeps its key, and out of the list keeps it from any other thread",
      steps: [
        { ids: SIX },
        { ids: "e f g h i j", focused: "e", keys: "=e @1 @2 @3 new @5" },
        { ids: "m n o p q r", focused: "e", keys: "new @1 @2 @3 @4 @5" },
        { ids: "m n o p q r", keys: "=m =n =o =p =q =r" },
      ],
    },
  ];

  it.each(cases)("$name", ({ steps }) => {
    const rowKeys = new RowKeys();
    let before: { ids: string[]; keys: string[] } = { ids: [], keys: [] };
    for (const step of steps) {
      const ids = split(step.ids);
      const held = new Set(split(step.held ?? ""));
      const keys = [...rowKeys.keysFor(ids, (id) => held.has(id), step.focused ?? null)];
      if (step.keys !== undefined) {
        const named = keys.map((key, i) => {
          const at = before.keys.indexOf(key);
          if (at < 0) return "new";
          return before.ids[at] === ids[i] ? `=${ids[i]}` : `@${at}`;
        });
        expect(named.join(" "), step.ids).toBe(step.keys);
      }
      before = { ids, keys };
    }
  });

  it("never gives two rows one key, and never hands a held or focused thread's element to another", () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return seed % n;
    };
    const rowKeys = new RowKeys();
    // The key each thread's elements had in the last render, as React's elements would.
    let last = new Map<string, string>();
    let top = 0;
    for (let step = 0; step < 2000; step += 1) {
      top = Math.max(0, top + random(9) - 3);
      const ids = Array.from({ length: 6 + random(4) }, (_, i) => `t${top + i}`);
      // Held threads in the list and out of it: the open thread, the hovered one, a selection.
      const held = new Set([...ids, ...last.keys()].filter(() => random(8) === 0));
      const focused = random(3) === 0 ? `t${top + random(12)}` : null;
      const keys = rowKeys.keysFor(ids, (id) => held.has(id), focused);
      expect(new Set(keys).size).toBe(keys.length);
      const now = new Map(ids.map((id, i) => [id, keys[i]!]));
      for (const id of [...held, ...(focused === null ? [] : [focused])]) {
        const before = last.get(id);
        if (before === undefined) continue;
        if (now.has(id)) expect(now.get(id), `${id} at step ${step}`).toBe(before);
        else expect(keys, `${id}'s key at step ${step}`).not.toContain(before);
      }
      last = now;
    }
  });
});
