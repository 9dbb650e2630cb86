import { create } from "zustand";
import type { TaskRow } from "../core/data/tasks";

/** The store itself reads only id and is_completed of its rows. */
export type { TaskRow };

export type TaskGroupBy = "none" | "priority" | "dueDate" | "tag";
export type TaskFilterStatus = "incomplete" | "all" | "completed";
export type TaskFilterPriority = "all" | "urgent" | "high" | "medium" | "low" | "none";

export interface TaskState {
  /** The tasks page's list for the active account. */
  tasks: TaskRow[];
  /** The tasks linked to the open thread. */
  threadTasks: TaskRow[];
  selectedTaskId: string | null;
  /** Incomplete tasks of the active account, shown beside "Tasks". */
  incompleteCount: number;
  groupBy: TaskGroupBy;
  filterStatus: TaskFilterStatus;
  filterPriority: TaskFilterPriority;
  searchQuery: string;
  setTasks(tasks: TaskRow[]): void;
  setThreadTasks(tasks: TaskRow[]): void;
  addTask(task: TaskRow): void;
  updateTaskInStore(id: string, changes: Partial<TaskRow>): void;
  removeTask(id: string): void;
  setSelectedTaskId(id: string | null): void;
  setIncompleteCount(n: number): void;
  setGroupBy(groupBy: TaskGroupBy): void;
  setFilterStatus(status: TaskFilterStatus): void;
  setFilterPriority(priority: TaskFilterPriority): void;
  setSearchQuery(query: string): void;
}

// The column holds 0 or 1; callers may hand booleans in their changes.
const isDone = (task: Pick<TaskRow, "is_completed">) => Boolean(task.is_completed);

export const useTaskStore = create<TaskState>()((set) => ({
  tasks: [],
  threadTasks: [],
  selectedTaskId: null,
  incompleteCount: 0,
  groupBy: "none",
  filterStatus: "incomplete",
  filterPriority: "all",
  searchQuery: "",

  setTasks: (tasks) => set({ tasks }),
  setThreadTasks: (threadTasks) => set({ threadTasks }),
  addTask: (task) =>
    set((s) => ({ tasks: [task, ...s.tasks], incompleteCount: s.incompleteCount + (isDone(task) ? 0 : 1) })),
  updateTaskInStore: (id, changes) =>
    set((s) => {
      let delta = 0;
      if ("is_completed" in changes) {
        const before = s.tasks.find((t) => t.id === id) ?? s.threadTasks.find((t) => t.id === id);
        if (before) {
          const was = isDone(before);
          const now = Boolean(changes.is_completed);
          if (!was && now) delta = -1;
          else if (was && !now) delta = 1;
        }
      }
      const merge = (t: TaskRow) => (t.id === id ? { ...t, ...changes } : t);
      return {
        tasks: s.tasks.map(merge),
        threadTasks: s.threadTasks.map(merge),
        incompleteCount: Math.max(0, s.incompleteCount + delta),
      };
    }),
  removeTask: (id) =>
    set((s) => {
      const removed = s.tasks.find((t) => t.id === id);
      return {
        tasks: s.tasks.filter((t) => t.id !== id),
        threadTasks: s.threadTasks.filter((t) => t.id !== id),
        selectedTaskId: s.selectedTaskId === id ? null : s.selectedTaskId,
        incompleteCount: Math.max(0, s.incompleteCount - (removed && !isDone(removed) ? 1 : 0)),
      };
    }),
  setSelectedTaskId: (selectedTaskId) => set({ selectedTaskId }),
  setIncompleteCount: (incompleteCount) => set({ incompleteCount }),
  setGroupBy: (groupBy) => set({ groupBy }),
  setFilterStatus: (filterStatus) => set({ filterStatus }),
  setFilterPriority: (filterPriority) => set({ filterPriority }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
}));
