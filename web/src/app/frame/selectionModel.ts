/**
 * The mail section's selection as plain data: which thread is active, which are multi-selected,
 * expanded or hidden after an action, and where the keyboard focus is. Every change goes
 * through `selectionReducer`; operations that depend on the list's order are given the ordered
 * ids at the moment they run, so a change never acts on a list the user no longer sees.
 */
import type { V2Search } from "../list/useV2Search";
import { searchDisplayThreads } from "../list/useV2Search";
import type { V2Thread } from "../list/useV2Threads";
import type { ThreadContextMenuState } from "../pickers/ThreadContextMenu";
import type { ReplyMode } from "../reading/MailView";
import type { FocusZone } from "./frameState";

export interface SelectionState {
  activeThreadId: string | null;
  /** A thread opened from another section that the list does not hold. */
  externalThread: V2Thread | null;
  focusedMessageId: string | null;
  /** Holds at most one id. */
  expandedThreadIds: ReadonlySet<string>;
  /** In the order the threads were selected. */
  multiSelected: ReadonlySet<string>;
  selectionAnchor: string | null;
  selectionCursor: string | null;
  focusZone: FocusZone;
  pendingReplyFocus: boolean;
  /** Threads taken out of the list by an action before the database agrees; tied to one view. */
  hidden: { viewId: string; ids: ReadonlySet<string> };
  replyMode: ReplyMode;
  popoutThreadId: string | null;
  contextMenu: ThreadContextMenuState | null;
}

const NONE: ReadonlySet<string> = new Set();

export function initialSelection(): SelectionState {
  return {
    activeThreadId: null,
    externalThread: null,
    focusedMessageId: null,
    expandedThreadIds: NONE,
    multiSelected: NONE,
    selectionAnchor: null,
    selectionCursor: null,
    focusZone: "list",
    pendingReplyFocus: false,
    hidden: { viewId: "", ids: NONE },
    replyMode: "reply",
    popoutThreadId: null,
    contextMenu: null,
  };
}

export type SelectionAction =
  | { type: "selectThread"; id: string | null }
  | { type: "selectMessage"; threadId: string; messageId: string }
  | { type: "focusMessage"; messageId: string | null }
  | { type: "openPopout"; id: string }
  | { type: "closePopout" }
  | { type: "openExternal"; thread: V2Thread }
  | { type: "toggleExpand"; id: string }
  | { type: "moveBy"; step: number; ordered: readonly string[] }
  | { type: "extend"; step: number; ordered: readonly string[] }
  | { type: "selectAll"; ordered: readonly string[] }
  | { type: "toggleMulti"; id: string }
  | { type: "rangeSelect"; id: string; ordered: readonly string[] }
  | { type: "clearSelection" }
  | { type: "selectNeighbourOf"; id: string; ordered: readonly string[] }
  | { type: "auto"; ordered: readonly string[] }
  | { type: "hide"; ids: readonly string[]; viewId: string }
  | { type: "show"; ids: readonly string[] }
  | { type: "clearHidden" }
  | { type: "leaveList"; id: string; ordered: readonly string[]; viewId: string }
  | { type: "focusZone"; zone: FocusZone }
  | { type: "pendingReplyFocus"; on: boolean }
  | { type: "replyFocused" }
  | { type: "replyMode"; mode: ReplyMode }
  | { type: "contextMenu"; menu: ThreadContextMenuState | null };

/** The active id changes; an external thread stays only while it is the active one. */
function withActive(state: SelectionState, id: string | null): SelectionState {
  const externalThread = state.externalThread && state.externalThread.id === id ? state.externalThread : null;
  return { ...state, activeThreadId: id, externalThread };
}

const clamp = (n: number, max: number) => Math.max(0, Math.min(n, max));

function neighbourOf(id: string, ordered: readonly string[]): string | null {
  const at = ordered.indexOf(id);
  if (at < 0) return null;
  return ordered[at + 1] ?? ordered[at - 1] ?? null;
}

function toggled(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(set);
  if (!next.delete(id)) next.add(id);
  return next;
}

function toggleMulti(state: SelectionState, id: string): SelectionState {
  let selection: ReadonlySet<string> = state.multiSelected;
  if (selection.size === 0 && state.activeThreadId !== null && state.activeThreadId !== id) {
    selection = new Set([state.activeThreadId]);
  }
  return { ...state, multiSelected: toggled(selection, id) };
}

function hideIn(state: SelectionState, ids: readonly string[], viewId: string): SelectionState {
  const next = new Set(state.hidden.viewId === viewId ? state.hidden.ids : NONE);
  for (const id of ids) next.add(id);
  return { ...state, hidden: { viewId, ids: next } };
}

export function selectionReducer(state: SelectionState, action: SelectionAction): SelectionState {
  switch (action.type) {
    case "selectThread":
      return {
        ...withActive(state, action.id),
        focusedMessageId: null,
        focusZone: "list",
        multiSelected: NONE,
        selectionAnchor: null,
        selectionCursor: null,
      };
    case "selectMessage":
      return { ...withActive(state, action.threadId), focusedMessageId: action.messageId, focusZone: "list" };
    case "focusMessage":
      // A keyboard step inside the active thread: the thread and any multi-selection stay as they are.
      return state.focusedMessageId === action.messageId ? state : { ...state, focusedMessageId: action.messageId };
    case "openPopout":
      return { ...withActive(state, action.id), replyMode: "reply", popoutThreadId: action.id };
    case "closePopout":
      return state.popoutThreadId === null ? state : { ...state, popoutThreadId: null };
    case "openExternal":
      return {
        ...state,
        activeThreadId: action.thread.id,
        externalThread: action.thread,
        focusedMessageId: null,
        focusZone: "list",
      };
    case "toggleExpand":
      return {
        ...state,
        expandedThreadIds: state.expandedThreadIds.has(action.id) ? NONE : new Set([action.id]),
        focusedMessageId: null,
      };
    case "moveBy": {
      const { ordered, step } = action;
      if (step === 0 || ordered.length === 0) return state;
      const current = state.activeThreadId === null ? -1 : ordered.indexOf(state.activeThreadId);
      const target = ordered[clamp(Math.max(current, 0) + step, ordered.length - 1)] ?? null;
      if (target === state.activeThreadId && state.focusedMessageId === null && !state.pendingReplyFocus) return state;
      return { ...withActive(state, target), focusedMessageId: null, pendingReplyFocus: false };
    }
    case "extend": {
      const { ordered, step } = action;
      const moving = state.selectionCursor ?? state.activeThreadId;
      const anchor = state.selectionAnchor ?? moving;
      if (ordered.length === 0) return { ...state, selectionAnchor: anchor };
      const from = moving === null ? -1 : ordered.indexOf(moving);
      const to = clamp(Math.max(from, 0) + step, ordered.length - 1);
      const target = ordered[to] ?? null;
      const anchorAt = anchor === null ? -1 : ordered.indexOf(anchor);
      let multiSelected: ReadonlySet<string>;
      if (anchorAt < 0) {
        multiSelected = target === null ? state.multiSelected : new Set([...state.multiSelected, target]);
      } else {
        const [lo, hi] = anchorAt <= to ? [anchorAt, to] : [to, anchorAt];
        multiSelected = new Set(ordered.slice(lo, hi + 1));
      }
      return {
        ...withActive(state, target),
        selectionAnchor: anchor,
        selectionCursor: target,
        focusedMessageId: null,
        pendingReplyFocus: false,
        multiSelected,
      };
    }
    case "selectAll": {
      const { ordered } = action;
      const first = ordered[0] ?? null;
      const last = ordered[ordered.length - 1] ?? null;
      return {
        ...withActive(state, last ?? state.activeThreadId),
        multiSelected: new Set(ordered),
        selectionAnchor: first,
        selectionCursor: last,
        focusedMessageId: null,
        pendingReplyFocus: false,
      };
    }
    case "toggleMulti":
      return toggleMulti(state, action.id);
    case "rangeSelect": {
      const { ordered, id } = action;
      const from = state.activeThreadId === null ? -1 : ordered.indexOf(state.activeThreadId);
      const to = ordered.indexOf(id);
      if (from < 0 || to < 0) return toggleMulti(state, id);
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      return { ...state, multiSelected: new Set([...state.multiSelected, ...ordered.slice(lo, hi + 1)]) };
    }
    case "clearSelection":
      if (state.multiSelected.size === 0 && state.selectionAnchor === null && state.selectionCursor === null) return state;
      return { ...state, multiSelected: NONE, selectionAnchor: null, selectionCursor: null };
    case "selectNeighbourOf":
      return action.id === state.activeThreadId ? withActive(state, neighbourOf(action.id, action.ordered)) : state;
    case "auto": {
      const active = state.activeThreadId;
      if (active !== null && (action.ordered.includes(active) || state.externalThread?.id === active)) return state;
      const first = action.ordered[0] ?? null;
      if (first === null && active === null) return state;
      return {
        ...withActive(state, first),
        expandedThreadIds: NONE,
        focusedMessageId: null,
        replyMode: "reply",
        // Arrowing through the views keeps the view bar's focus while each view's first thread comes up.
        focusZone: state.focusZone === "viewbar" ? "viewbar" : "list",
      };
    }
    case "hide":
      return hideIn(state, action.ids, action.viewId);
    case "show": {
      if (!action.ids.some((id) => state.hidden.ids.has(id))) return state;
      const ids = new Set(state.hidden.ids);
      for (const id of action.ids) ids.delete(id);
      return { ...state, hidden: { viewId: state.hidden.viewId, ids } };
    }
    case "clearHidden":
      return state.hidden.ids.size === 0 ? state : { ...state, hidden: { viewId: "", ids: NONE } };
    case "leaveList": {
      const { id } = action;
      let next = state;
      if (id === state.activeThreadId) {
        next = { ...withActive(state, neighbourOf(id, action.ordered)), focusedMessageId: null, pendingReplyFocus: false };
      }
      if (next.popoutThreadId === id) next = { ...next, popoutThreadId: null };
      if (next.expandedThreadIds.has(id)) next = { ...next, expandedThreadIds: NONE };
      return hideIn(next, [id], action.viewId);
    }
    case "focusZone":
      return state.focusZone === action.zone ? state : { ...state, focusZone: action.zone };
    case "pendingReplyFocus":
      return { ...state, pendingReplyFocus: action.on };
    case "replyFocused":
      return { ...state, focusZone: "reply", pendingReplyFocus: false };
    case "replyMode":
      return { ...state, replyMode: action.mode };
    case "contextMenu":
      return { ...state, contextMenu: action.menu };
  }
}

/** The threads the view shows now: those of the view minus the ones hidden in it. */
export function visibleThreadsOf(threads: readonly V2Thread[], state: SelectionState, viewId: string): readonly V2Thread[] {
  const { hidden } = state;
  if (hidden.viewId !== viewId || hidden.ids.size === 0) return threads;
  return threads.filter((t) => !hidden.ids.has(t.id));
}

/** The list shown and moved through. */
export function orderThreads(
  visible: readonly V2Thread[],
  viewId: string,
  search: Pick<V2Search, "threadIds" | "extraThreads" | "order">,
): readonly V2Thread[] {
  if (search.threadIds !== null) return searchDisplayThreads(visible, search);
  const inView = viewId === "all" ? [...visible] : visible.filter((t) => t.categories.includes(viewId));
  // A snoozed thread is dated by its wake-up: the next one to come back leads.
  return viewId === "snoozed"
    ? inView.sort((a, b) => a.lastDate - b.lastDate)
    : inView.sort((a, b) => b.lastDate - a.lastDate);
}
