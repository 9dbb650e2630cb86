/**
 * How the stores and the email actions reach the main window's route, which lives in the shell
 * layer they may not import: the router registers its helpers here when it is made. Without a
 * router (a pop-out window, or tests that make none) no thread is open and opening one goes nowhere.
 */

export interface ThreadNavigation {
  getCurrentThreadId(): string | null;
  /** The current-view id: a mail view, a label id, "smart-folder:" + id, or a page's name. */
  getCurrentView?(): string;
  openThread(threadId: string): void;
}

let registered: ThreadNavigation | null = null;

/** Called by the router when it is made; null takes the registration back. */
export function registerThreadNavigation(navigation: ThreadNavigation | null): void {
  registered = navigation;
}

/** The thread id of the current route, or null. */
export function getCurrentThreadId(): string | null {
  return registered ? registered.getCurrentThreadId() : null;
}

/** Opens the thread within the list the user is looking at. */
export function openThread(threadId: string): void {
  registered?.openThread(threadId);
}

/** The current-view id, or "" without a router. */
export function getCurrentView(): string {
  return registered?.getCurrentView?.() ?? "";
}
