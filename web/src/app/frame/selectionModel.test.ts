import { describe, expect, it } from "vitest";
import type { V2Thread } from "../list/useV2Threads";
import { listThread } from "../../testing/threadRecords";
import {
  initialSelection,
  orderThreads,
  selectionReducer,
  visibleThreadsOf,
  type SelectionAction,
  type SelectionState,
} from "./selectionModel";

const thread = (id: string, lastDate: number, categories: string[] = ["inbox"]): V2Thread => listThread(id, { lastDate, categories });

const LIST = ["a", "b", "c", "d"];
const run = (state: SelectionState, ...actions: SelectionAction[]) => actions.reduce(selectionReducer, state);
const withActive = (id: string | null, patch: Partial<SelectionState> = {}): SelectionState => ({
  ...initialSelection(),
  activeThreadId: id,
  ...patch,
});
const ids = (set: ReadonlySet<string>) => [...set];

describe("selection operations", () => {
  it.each<{ name: string; from: SelectionState; actions: SelectionAction[]; active: string | null; multi?: string[] }>([
    {
      name: "leaving the list with the active thread activates the one below",
      from: withActive("b"),
      actions: [{ type: "leaveList", id: "b", ordered: LIST, viewId: "inbox" }],
      active: "c",
    },
    {
      name: "…or the one above when it was the last",
      from: withActive("d"),
      actions: [{ type: "leaveList", id: "d", ordered: LIST, viewId: "inbox" }],
      active: "c",
    },
    {
      name: "…and none when it was the only one",
      from: withActive("a"),
      actions: [{ type: "leaveList", id: "a", ordered: ["a"], viewId: "inbox" }],
      active: null,
    },
    {
      name: "a thread that is not active leaves without moving the selection",
      from: withActive("a"),
      actions: [{ type: "leaveList", id: "c", ordered: LIST, viewId: "inbox" }],
      active: "a",
    },
    {
      name: "an empty list moves nothing",
      from: withActive(null),
      actions: [{ type: "moveBy", step: 3, ordered: [] }],
      active: null,
    },
    {
      name: "a move is clamped to the list, from the top when nothing is active",
      from: withActive(null),
      actions: [{ type: "moveBy", step: 10, ordered: LIST }],
      active: "d",
    },
    {
      name: "a move up from an active thread not in the list starts at the top",
      from: withActive("gone"),
      actions: [{ type: "moveBy", step: -1, ordered: LIST }],
      active: "a",
    },
    {
      name: "Ctrl-click with another thread active selects both",
      from: withActive("a"),
      actions: [{ type: "toggleMulti", id: "c" }],
      active: "a",
      multi: ["a", "c"],
    },
    {
      name: "Ctrl-click on the active thread toggles only that one",
      from: withActive("a"),
      actions: [{ type: "toggleMulti", id: "a" }],
      active: "a",
      multi: ["a"],
    },
    {
      name: "Shift-click with no active thread toggles only that thread",
      from: withActive(null),
      actions: [{ type: "rangeSelect", id: "c", ordered: LIST }],
      active: null,
      multi: ["c"],
    },
    {
      name: "Shift-click ranges from the active thread, both ends included, upwards too",
      from: withActive("d"),
      actions: [{ type: "rangeSelect", id: "b", ordered: LIST }],
      active: "d",
      multi: ["b", "c", "d"],
    },
    {
      name: "Shift-click on a thread not in the list toggles it",
      from: withActive("a"),
      actions: [{ type: "rangeSelect", id: "x", ordered: LIST }],
      active: "a",
      multi: ["a", "x"],
    },
    {
      name: "select all: the last becomes active",
      from: withActive("a", { focusedMessageId: "m1", pendingReplyFocus: true }),
      actions: [{ type: "selectAll", ordered: LIST }],
      active: "d",
      multi: LIST,
    },
    {
      name: "keyboard range: anchored at the active thread, grows and shrinks",
      from: withActive("b"),
      actions: [
        { type: "extend", step: 2, ordered: LIST },
        { type: "extend", step: -3, ordered: LIST },
      ],
      active: "a",
      multi: ["a", "b"],
    },
    {
      name: "keyboard range whose anchor left the list adds thread by thread",
      from: withActive("c", { selectionAnchor: "gone", multiSelected: new Set(["gone"]) }),
      actions: [{ type: "extend", step: 1, ordered: LIST }],
      active: "d",
      multi: ["gone", "d"],
    },
    {
      name: "selecting a thread clears the multi-selection",
      from: withActive("a", { multiSelected: new Set(["a", "b"]), selectionAnchor: "a", selectionCursor: "b" }),
      actions: [{ type: "selectThread", id: "c" }],
      active: "c",
      multi: [],
    },
  ])("$name", ({ from, actions, active, multi }) => {
    const state = run(from, ...actions);
    expect(state.activeThreadId).toBe(active);
    if (multi) expect(ids(state.multiSelected)).toEqual(multi);
  });

  it("focuses a message of the active thread by key without touching the multi-selection", () => {
    const from = withActive("a", { multiSelected: new Set(["a", "b"]), expandedThreadIds: new Set(["a"]) });
    const focused = run(from, { type: "focusMessage", messageId: "m2" });
    expect(focused).toMatchObject({ activeThreadId: "a", focusedMessageId: "m2" });
    expect(ids(focused.multiSelected)).toEqual(["a", "b"]);
    expect(run(focused, { type: "focusMessage", messageId: null }).focusedMessageId).toBeNull();
  });

  it("keeps at most one thread expanded, and expanding clears the focused message", () => {
    let state = run(withActive("a", { focusedMessageId: "m1" }), { type: "toggleExpand", id: "a" });
    expect(ids(state.expandedThreadIds)).toEqual(["a"]);
    expect(state.focusedMessageId).toBeNull();
    state = run(state, { type: "toggleExpand", id: "b" });
    expect(ids(state.expandedThreadIds)).toEqual(["b"]);
    state = run(state, { type: "toggleExpand", id: "b" });
    expect(ids(state.expandedThreadIds)).toEqual([]);
  });

  it("leaving the list also closes its pop-out, collapses it and hides it in the current view only", () => {
    const from = withActive("b", {
      popoutThreadId: "b",
      expandedThreadIds: new Set(["b"]),
      focusedMessageId: "m1",
      pendingReplyFocus: true,
    });
    const state = run(from, { type: "leaveList", id: "b", ordered: LIST, viewId: "inbox" });
    expect(state).toMatchObject({ activeThreadId: "c", popoutThreadId: null, focusedMessageId: null, pendingReplyFocus: false });
    expect(ids(state.expandedThreadIds)).toEqual([]);
    const threads = LIST.map((id, i) => thread(id, i));
    expect(visibleThreadsOf(threads, state, "inbox").map((t) => t.id)).toEqual(["a", "c", "d"]);
    expect(visibleThreadsOf(threads, state, "updates")).toBe(threads);
    // Hidden in another view starts afresh rather than adding to a set of an earlier view.
    const later = run(state, { type: "hide", ids: ["a"], viewId: "updates" });
    expect(ids(later.hidden.ids)).toEqual(["a"]);
    expect(ids(run(later, { type: "show", ids: ["a"] }).hidden.ids)).toEqual([]);
  });
});

describe("the automatic active thread", () => {
  it.each<{ name: string; from: SelectionState; ordered: string[]; active: string | null }>([
    { name: "an active thread still listed stays", from: withActive("c"), ordered: LIST, active: "c" },
    { name: "a gone active thread gives way to the first", from: withActive("gone"), ordered: LIST, active: "a" },
    { name: "nothing listed leaves nothing active", from: withActive("gone"), ordered: [], active: null },
    {
      name: "a thread opened from another section is not fought",
      from: withActive("ext", { externalThread: thread("ext", 0) }),
      ordered: LIST,
      active: "ext",
    },
  ])("$name", ({ from, ordered, active }) => {
    expect(run(from, { type: "auto", ordered }).activeThreadId).toBe(active);
  });

  it("resets expansion, focus, reply mode and focus zone when it picks a thread", () => {
    const from = withActive("gone", {
      expandedThreadIds: new Set(["gone"]),
      focusedMessageId: "m",
      replyMode: "forward",
      focusZone: "reply",
    });
    expect(run(from, { type: "auto", ordered: LIST })).toMatchObject({
      activeThreadId: "a",
      focusedMessageId: null,
      replyMode: "reply",
      focusZone: "list",
    });
  });

  it("keeps the view bar's focus while the views are stepped through", () => {
    expect(run(withActive("gone", { focusZone: "viewbar" }), { type: "auto", ordered: LIST })).toMatchObject({
      activeThreadId: "a",
      focusZone: "viewbar",
    });
  });

  it("drops the external thread once another thread becomes active", () => {
    const state = run(withActive(null), { type: "openExternal", thread: thread("ext", 0) }, { type: "selectThread", id: "a" });
    expect(state.externalThread).toBeNull();
  });
});

describe("the ordered list", () => {
  const t1 = thread("t1", 100);
  const t2 = thread("t2", 300);
  const t3 = thread("t3", 200, ["updates"]);
  const noSearch = { threadIds: null, extraThreads: [], order: new Map<string, number>() };

  it.each([
    { view: "inbox", order: ["t2", "t1"] },
    { view: "all", order: ["t2", "t3", "t1"] },
    { view: "updates", order: ["t3"] },
  ])("view $view: its threads newest first", ({ view, order }) => {
    expect(orderThreads([t1, t2, t3], view, noSearch).map((t) => t.id)).toEqual(order);
  });

  it("puts the earliest wake-up first in the snoozed view", () => {
    const snoozed = [thread("late", 900, ["snoozed"]), thread("soon", 500, ["snoozed"]), thread("mid", 700, ["snoozed"])];
    expect(orderThreads(snoozed, "snoozed", noSearch).map((t) => t.id)).toEqual(["soon", "mid", "late"]);
  });

  it("with a search: hits from the view and the extra threads once each, by rank, ties newest first, unranked last", () => {
    const extra = thread("x", 50, []);
    const search = {
      threadIds: new Set(["t1", "t2", "t3", "x"]),
      extraThreads: [extra, t1],
      order: new Map([
        ["x", 0],
        ["t1", 1],
        ["t2", 1],
      ]),
    };
    expect(orderThreads([t1, t2, t3], "inbox", search).map((t) => t.id)).toEqual(["x", "t2", "t1", "t3"]);
  });
});
