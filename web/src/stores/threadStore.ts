/**
 * The thread list of the mail views: the loaded threads, the open thread, the multi-selection
 * and the search in force. The list fills it, the thread view, the context menus, the keyboard
 * shortcuts and the email actions read and change it.
 *
 * Every action hands out new lists, maps and sets rather than changing the old ones, because
 * views select single fields and only re-render when the reference changes. An action that would
 * change nothing leaves the state object as it is, so nobody re-renders for it.
 */
import { create } from "zustand";
import type { Thread } from "../core/data/threads";

export interface ThreadListState {
  /** The loaded threads, in display order. */
  threads: Thread[];
  /** The same threads by id; always in step with `threads`. */
  threadMap: Map<string, Thread>;
  /** The thread opened or focused in the list; also the anchor of a range selection. */
  selectedThreadId: string | null;
  /** The multi-selection, in the order the ids were added. */
  selectedThreadIds: Set<string>;
  isLoading: boolean;
  searchQuery: string;
  /** Ids the current search found; null when no search is in force, empty when it found nothing. */
  searchThreadIds: Set<string> | null;
  /** Found threads that are not among the loaded ones. */
  searchResultThreads: Thread[];
  /** Rank of each hit, for ordering the results. */
  searchOrder: Map<string, number>;
  /** A search runs: an empty hit set then means "not answered yet", not "nothing found". */
  isSearching: boolean;

  setThreads(threads: Thread[]): void;
  /** Opens or focuses a thread (null: none); a single selection ends the multi-selection. */
  selectThread(threadId: string | null): void;
  toggleThreadSelection(threadId: string): void;
  /** Adds every thread between the anchor and this one, both included (shift-click). */
  selectThreadRange(threadId: string): void;
  clearMultiSelect(): void;
  selectAll(): void;
  /** Adds the selected thread and every one after it; from the top when none is selected. */
  selectAllFromHere(): void;
  setLoading(isLoading: boolean): void;
  /** Merges the fields into the loaded thread; an id that is not loaded changes nothing. */
  updateThread(threadId: string, patch: Partial<Thread>): void;
  removeThread(threadId: string): void;
  removeThreads(threadIds: readonly string[]): void;
  setSearch(
    query: string,
    threadIds: ReadonlySet<string> | null,
    resultThreads?: readonly Thread[],
    order?: ReadonlyMap<string, number>,
  ): void;
  clearSearch(): void;
  setSearching(isSearching: boolean): void;
}

type ThreadListData = Pick<
  ThreadListState,
  | "threads"
  | "threadMap"
  | "selectedThreadId"
  | "selectedThreadIds"
  | "isLoading"
  | "searchQuery"
  | "searchThreadIds"
  | "searchResultThreads"
  | "searchOrder"
  | "isSearching"
>;

function mapById(threads: readonly Thread[]): Map<string, Thread> {
  return new Map(threads.map((t) => [t.id, t]));
}

/** The multi-selection with the ids added at its end; the same set when none of them is new. */
function withAdded(selection: Set<string>, ids: readonly string[]): Set<string> {
  if (ids.every((id) => selection.has(id))) return selection;
  const next = new Set(selection);
  for (const id of ids) next.add(id);
  return next;
}

function lastOf(selection: Set<string>): string | null {
  let last: string | null = null;
  for (const id of selection) last = id;
  return last;
}

/** The part of the state that removing the ids changes, or null when they touch nothing. */
function withoutThreads(state: ThreadListData, ids: ReadonlySet<string>): Partial<ThreadListData> | null {
  const threads = state.threads.filter((t) => !ids.has(t.id));
  const selectionHit = [...ids].some((id) => state.selectedThreadIds.has(id));
  const openHit = state.selectedThreadId !== null && ids.has(state.selectedThreadId);
  if (threads.length === state.threads.length && !selectionHit && !openHit) return null;

  const change: Partial<ThreadListData> = {};
  if (threads.length !== state.threads.length) {
    change.threads = threads;
    change.threadMap = mapById(threads);
  }
  if (selectionHit) change.selectedThreadIds = new Set([...state.selectedThreadIds].filter((id) => !ids.has(id)));
  if (openHit) change.selectedThreadId = null;
  return change;
}

export const useThreadStore = create<ThreadListState>()((set) => ({
  threads: [],
  threadMap: new Map(),
  selectedThreadId: null,
  selectedThreadIds: new Set(),
  isLoading: false,
  searchQuery: "",
  searchThreadIds: null,
  searchResultThreads: [],
  searchOrder: new Map(),
  isSearching: false,

  setThreads: (threads) => {
    const copy = [...threads];
    set({ threads: copy, threadMap: mapById(copy) });
  },

  selectThread: (threadId) => set({ selectedThreadId: threadId, selectedThreadIds: new Set() }),

  toggleThreadSelection: (threadId) =>
    set((state) => {
      const selectedThreadIds = new Set(state.selectedThreadIds);
      if (!selectedThreadIds.delete(threadId)) selectedThreadIds.add(threadId);
      return { selectedThreadIds };
    }),

  selectThreadRange: (threadId) =>
    set((state) => {
      const anchor = state.selectedThreadId ?? lastOf(state.selectedThreadIds);
      if (anchor === null) return { selectedThreadIds: new Set([threadId]) };
      const from = state.threads.findIndex((t) => t.id === anchor);
      const to = state.threads.findIndex((t) => t.id === threadId);
      if (from < 0 || to < 0) return state;
      const range = state.threads.slice(Math.min(from, to), Math.max(from, to) + 1).map((t) => t.id);
      const selectedThreadIds = withAdded(state.selectedThreadIds, range);
      return selectedThreadIds === state.selectedThreadIds ? state : { selectedThreadIds };
    }),

  clearMultiSelect: () => set({ selectedThreadIds: new Set() }),

  selectAll: () => set((state) => ({ selectedThreadIds: new Set(state.threads.map((t) => t.id)) })),

  selectAllFromHere: () =>
    set((state) => {
      const index = state.threads.findIndex((t) => t.id === state.selectedThreadId);
      const rest = state.threads.slice(Math.max(index, 0)).map((t) => t.id);
      const selectedThreadIds = withAdded(state.selectedThreadIds, rest);
      return selectedThreadIds === state.selectedThreadIds ? state : { selectedThreadIds };
    }),

  setLoading: (isLoading) => set((state) => (state.isLoading === isLoading ? state : { isLoading })),

  updateThread: (threadId, patch) =>
    set((state) => {
      const existing = state.threadMap.get(threadId);
      if (!existing) return state;
      // The id is the key of both collections: a patch may not move the thread to another one.
      const updated: Thread = { ...existing, ...patch, id: existing.id };
      const threadMap = new Map(state.threadMap);
      threadMap.set(threadId, updated);
      return { threads: state.threads.map((t) => (t.id === threadId ? updated : t)), threadMap };
    }),

  removeThread: (threadId) => set((state) => withoutThreads(state, new Set([threadId])) ?? state),

  removeThreads: (threadIds) => set((state) => withoutThreads(state, new Set(threadIds)) ?? state),

  setSearch: (query, threadIds, resultThreads = [], order = new Map()) =>
    set({
      searchQuery: query,
      searchThreadIds: threadIds === null ? null : new Set(threadIds),
      searchResultThreads: [...resultThreads],
      searchOrder: new Map(order),
    }),

  clearSearch: () =>
    set({ searchQuery: "", searchThreadIds: null, searchResultThreads: [], searchOrder: new Map(), isSearching: false }),
  setSearching: (isSearching) => set((state) => (state.isSearching === isSearching ? state : { isSearching })),
}));
