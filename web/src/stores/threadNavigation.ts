/**
 * Placeholder for the route navigation of the mail views, which the change that brings the main
 * window frame replaces with the router's own. Until then no route has a thread open and opening
 * a thread goes nowhere.
 */

/** The thread id of the current route, or null. */
export function getCurrentThreadId(): string | null {
  return null;
}

/** Opens the thread within the list the user is looking at. */
export function openThread(_threadId: string): void {}
