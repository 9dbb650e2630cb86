/**
 * Asking the tasks section to show a task. The request rides on a window property as well as on
 * an event: a section that is shown takes the event, one that mounts afterwards takes the property.
 */
export const TASKS_SELECT_EVENT = "dariv-tasks-select";
export const TASKS_CHANGED_EVENT = "dariv-tasks-changed";
export const TEAMS_CHANGED_EVENT = "dariv-teams-changed";

declare global {
  interface Window {
    __darivPendingTaskSelect?: string;
  }
}

/** Leaves the request for a tasks section that mounts next. */
export function markPendingTaskSelect(id: string): void {
  window.__darivPendingTaskSelect = id;
}

/** Tells a tasks section already shown. */
export function announceTaskSelect(id: string): void {
  window.dispatchEvent(new CustomEvent(TASKS_SELECT_EVENT, { detail: id }));
}

/** The request left for a mounting section, taken once. */
export function takePendingTaskSelect(): string | null {
  const id = window.__darivPendingTaskSelect;
  delete window.__darivPendingTaskSelect;
  return typeof id === "string" ? id : null;
}

/**
 * A section that took the request through the event drops the property too: left behind, it would
 * select that task again on the section's next visit, long after anybody asked.
 */
export function settlePendingTaskSelect(id: string): void {
  if (window.__darivPendingTaskSelect === id) delete window.__darivPendingTaskSelect;
}
