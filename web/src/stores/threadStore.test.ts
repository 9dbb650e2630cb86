import { beforeEach, describe, expect, it } from "vitest";
import type { Thread } from "../core/data/threads";
import { useThreadStore, type ThreadListState } from "./threadStore";
import { threadRecord } from "../testing/threadRecords";

const initial = useThreadStore.getState();
const store = () => useThreadStore.getState();

const thread = (id: string, fields: Partial<Thread> = {}) => threadRecord(id, { subject: `Subject ${id}`, ...fields });

const IDS = ["t1", "t2", "t3", "t4", "t5"];
const selection = () => [...store().selectedThreadIds];
const loadedIds = () => store().threads.map((t) => t.id);

/** Fails unless `threadMap` holds exactly the entries of `threads`. */
function expectMapInStep(): void {
  const { threads, threadMap } = store();
  expect([...threadMap.keys()]).toEqual(threads.map((t) => t.id));
  for (const t of threads) expect(threadMap.get(t.id)).toBe(t);
}

beforeEach(() => {
  useThreadStore.setState(initial, true);
  store().setThreads(IDS.map((id) => thread(id)));
});

describe("selection", () => {
  it("selecting one thread ends a multi-selection, also when it selects none", () => {
    for (const id of ["t2", null]) {
      store().selectAll();
      store().selectThread(id);
      expect(store().selectedThreadId).toBe(id);
      expect(selection()).toEqual([]);
    }
  });

  it("toggling adds an id at the end and removes it when present", () => {
    store().toggleThreadSelection("t3");
    store().toggleThreadSelection("t1");
    expect(selection()).toEqual(["t3", "t1"]);
    store().toggleThreadSelection("t3");
    expect(selection()).toEqual(["t1"]);
  });

  it("selectAll replaces the selection with every loaded thread; clearMultiSelect empties it", () => {
    store().toggleThreadSelection("not-loaded");
    store().selectAll();
    expect(selection()).toEqual(IDS);
    store().clearMultiSelect();
    expect(selection()).toEqual([]);
  });

  it.each([
    { case: "from the selected thread", selected: "t3", before: ["t1"], expected: ["t1", "t3", "t4", "t5"] },
    { case: "from the top when nothing is selected", selected: null, before: [], expected: IDS },
    { case: "from the top when the selected thread is not loaded", selected: "gone", before: [], expected: IDS },
    { case: "from the last thread", selected: "t5", before: ["t5"], expected: ["t5"] },
  ])("selectAllFromHere $case", ({ selected, before, expected }) => {
    useThreadStore.setState({ selectedThreadId: selected });
    for (const id of before) store().toggleThreadSelection(id);
    store().selectAllFromHere();
    expect(selection()).toEqual(expected);
  });
});

describe("range selection", () => {
  it("selects the same threads from the anchor upwards as downwards, anchor and target included", () => {
    store().selectThread("t2");
    store().selectThreadRange("t4");
    const downwards = selection();
    store().selectThread("t4");
    store().selectThreadRange("t2");
    expect(selection()).toEqual(downwards);
    expect(downwards).toEqual(["t2", "t3", "t4"]);
  });

  it.each([
    {
      case: "the open thread is the anchor; earlier members stay",
      open: "t4",
      toggled: ["t1"],
      target: "t5",
      expected: ["t1", "t4", "t5"],
    },
    {
      case: "without an open thread the latest toggled id is the anchor",
      open: null,
      toggled: ["t5", "t2"],
      target: "t3",
      expected: ["t5", "t2", "t3"],
    },
    { case: "without any anchor the target alone is selected", open: null, toggled: [], target: "t3", expected: ["t3"] },
    { case: "a target on the anchor selects just it", open: "t3", toggled: [], target: "t3", expected: ["t3"] },
    { case: "an anchor that is not loaded changes nothing", open: "gone", toggled: [], target: "t5", expected: [] },
    { case: "a target that is not loaded changes nothing", open: null, toggled: ["t2"], target: "gone", expected: ["t2"] },
  ])("$case", ({ open, toggled, target, expected }) => {
    store().selectThread(open);
    for (const id of toggled) store().toggleThreadSelection(id);
    store().selectThreadRange(target);
    expect(selection()).toEqual(expected);
  });
});

describe("updating and removing threads", () => {
  it("merges fields into the thread in both the list and the map, keeping the order", () => {
    store().updateThread("t2", { isRead: true, labelIds: [] });
    expect(store().threadMap.get("t2")).toMatchObject({ id: "t2", isRead: true, labelIds: [], subject: "Subject t2" });
    expect(loadedIds()).toEqual(IDS);
    expectMapInStep();
  });

  it("keeps a thread under its own id even when a patch names another", () => {
    store().updateThread("t2", { id: "t9", isStarred: true });
    expect(loadedIds()).toEqual(IDS);
    expect(store().threadMap.get("t2")?.isStarred).toBe(true);
    expectMapInStep();
  });

  it.each([
    {
      case: "with the open thread among them clears the open thread",
      open: "t2",
      remove: ["t2", "t4"],
      expectedOpen: null,
    },
    { case: "with other ids keeps the open thread", open: "t3", remove: ["t2", "t4"], expectedOpen: "t3" },
    { case: "with ids that are not loaded keeps everything", open: "t3", remove: ["x"], expectedOpen: "t3" },
  ])("removeThreads $case", ({ open, remove, expectedOpen }) => {
    store().selectThread(open);
    store().selectAll();
    store().removeThreads(remove);
    const left = IDS.filter((id) => !remove.includes(id));
    expect(store().selectedThreadId).toBe(expectedOpen);
    expect(loadedIds()).toEqual(left);
    expect(selection()).toEqual(left);
    expectMapInStep();
  });

  it("removes several threads in one change", () => {
    let changes = 0;
    const stop = useThreadStore.subscribe(() => changes++);
    store().removeThreads(["t1", "t3", "t5"]);
    stop();
    expect(changes).toBe(1);
    expect(loadedIds()).toEqual(["t2", "t4"]);
  });

  it("removeThread drops one thread from the list, the map, the selection and the open thread", () => {
    store().selectThread("t3");
    store().toggleThreadSelection("t3");
    store().toggleThreadSelection("t4");
    store().removeThread("t3");
    expect(loadedIds()).toEqual(["t1", "t2", "t4", "t5"]);
    expect(selection()).toEqual(["t4"]);
    expect(store().selectedThreadId).toBeNull();
    expectMapInStep();
  });

  it("setThreads rebuilds the map so removed threads cannot be looked up", () => {
    store().setThreads([thread("t9"), thread("t1", { isRead: true })]);
    expectMapInStep();
    expect(store().threadMap.has("t2")).toBe(false);
    expect(store().threadMap.get("t1")?.isRead).toBe(true);
  });
});

describe("change notification", () => {
  // Views select single fields and compare by reference: an action that changed a collection in
  // place would leave them showing the old value.
  it.each<[string, (s: ThreadListState) => void]>([
    ["toggleThreadSelection", (s) => s.toggleThreadSelection("t2")],
    ["selectThreadRange", (s) => s.selectThreadRange("t4")],
    ["selectAllFromHere", (s) => s.selectAllFromHere()],
    ["clearMultiSelect", (s) => s.clearMultiSelect()],
    ["updateThread", (s) => s.updateThread("t1", { isRead: true })],
    ["removeThread", (s) => s.removeThread("t1")],
    ["removeThreads", (s) => s.removeThreads(["t1", "t2"])],
    ["setThreads", (s) => s.setThreads([thread("t1")])],
    ["setSearch", (s) => s.setSearch("x", new Set(["t1"]), [thread("s1")], new Map([["t1", 0]]))],
  ])("%s leaves the collections it replaced untouched", (_name, act) => {
    store().selectThread("t1");
    store().toggleThreadSelection("t3");
    store().setSearch("old", new Set(["t5"]), [thread("s0")], new Map([["t5", 1]]));
    const before = store();
    const copies = {
      threads: [...before.threads],
      threadMap: new Map(before.threadMap),
      selectedThreadIds: new Set(before.selectedThreadIds),
      searchThreadIds: new Set(before.searchThreadIds),
      searchResultThreads: [...before.searchResultThreads],
      searchOrder: new Map(before.searchOrder),
      thread1: { ...before.threadMap.get("t1") },
    };
    act(before);
    expect(store()).not.toBe(before);
    expect(before.threads).toEqual(copies.threads);
    expect(before.threadMap).toEqual(copies.threadMap);
    expect(before.selectedThreadIds).toEqual(copies.selectedThreadIds);
    expect(before.searchThreadIds).toEqual(copies.searchThreadIds);
    expect(before.searchResultThreads).toEqual(copies.searchResultThreads);
    expect(before.searchOrder).toEqual(copies.searchOrder);
    expect(before.threadMap.get("t1")).toEqual(copies.thread1);
  });

  it.each<[string, (s: ThreadListState) => void]>([
    ["updateThread of a thread that is not loaded", (s) => s.updateThread("x", { isRead: true })],
    ["removeThread of a thread that is not loaded", (s) => s.removeThread("x")],
    ["a range that is already selected", (s) => s.selectThreadRange("t2")],
    ["setLoading to the same value", (s) => s.setLoading(false)],
  ])("%s notifies nobody", (_name, act) => {
    store().selectThread("t1");
    store().selectThreadRange("t3");
    let changes = 0;
    const stop = useThreadStore.subscribe(() => changes++);
    act(store());
    stop();
    expect(changes).toBe(0);
  });
});

describe("search", () => {
  it("null ids mean no search; an empty set is a search without hits", () => {
    store().setSearch("invoice", null);
    expect(store().searchThreadIds).toBeNull();
    expect(store().searchQuery).toBe("invoice");

    store().setSearch("invoice", new Set());
    expect(store().searchThreadIds).toEqual(new Set());
    expect(store().searchResultThreads).toEqual([]);
    expect(store().searchOrder).toEqual(new Map());
    // Searching never filters what is loaded.
    expect(loadedIds()).toEqual(IDS);
  });

  it("keeps its own copy of what the caller passed, and clearSearch resets all four fields", () => {
    const ids = new Set(["t2", "s1"]);
    const order = new Map([["s1", 0], ["t2", 1]]);
    store().setSearch("q", ids, [thread("s1")], order);
    ids.clear();
    order.clear();
    expect(store().searchThreadIds).toEqual(new Set(["t2", "s1"]));
    expect(store().searchOrder.get("t2")).toBe(1);
    expect(store().searchResultThreads.map((t) => t.id)).toEqual(["s1"]);

    store().clearSearch();
    const { searchQuery, searchThreadIds, searchResultThreads, searchOrder } = store();
    expect({ searchQuery, searchThreadIds, searchResultThreads, searchOrder }).toEqual({
      searchQuery: "",
      searchThreadIds: null,
      searchResultThreads: [],
      searchOrder: new Map(),
    });
  });
});
