/**
 * Placeholder for the thread list store of the mail views, which the change that brings the main
 * window frame replaces in place. It holds no items until a list fills it, keeps `threads` and
 * `threadMap` in step, and carries only the fields and actions that the email actions use; the
 * real store keeps these names.
 */
import { create } from "zustand";
import type { Thread } from "../core/data/threads";

export interface ThreadListState {
  threads: Thread[];
  threadMap: Map<string, Thread>;
  selectedThreadId: string | null;
  setThreads(threads: Thread[]): void;
  /** Merges the fields into the loaded thread; an id that is not loaded changes nothing. */
  updateThread(threadId: string, patch: Partial<Thread>): void;
  removeThread(threadId: string): void;
}

export const useThreadStore = create<ThreadListState>()((set) => ({
  threads: [],
  threadMap: new Map(),
  selectedThreadId: null,
  setThreads: (threads) => set({ threads, threadMap: new Map(threads.map((t) => [t.id, t])) }),
  updateThread: (threadId, patch) =>
    set((state) => {
      const existing = state.threadMap.get(threadId);
      if (!existing) return {};
      const updated = { ...existing, ...patch };
      const threadMap = new Map(state.threadMap);
      threadMap.set(threadId, updated);
      return { threads: state.threads.map((t) => (t.id === threadId ? updated : t)), threadMap };
    }),
  removeThread: (threadId) =>
    set((state) => {
      const threadMap = new Map(state.threadMap);
      threadMap.delete(threadId);
      return {
        threads: state.threads.filter((t) => t.id !== threadId),
        threadMap,
        selectedThreadId: state.selectedThreadId === threadId ? null : state.selectedThreadId,
      };
    }),
}));
