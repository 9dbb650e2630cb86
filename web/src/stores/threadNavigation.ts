import { useSyncExternalStore } from "react";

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
  /** The split inbox's category of the current route ("Primary" when none is given). */
  getCurrentCategory?(): string;
  navigateToView?(view: string, options?: { threadId?: string; category?: string }): void;
  closeThread?(): void;
  openSettings?(tab?: string): void;
  /** Calls `listener` after every resolved navigation; answers the unsubscribe. */
  subscribe?(listener: () => void): () => void;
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

/** The split inbox's category of the current route, "Primary" without one. */
export function getCurrentCategory(): string {
  return registered?.getCurrentCategory?.() ?? "Primary";
}

export function navigateToView(view: string, options?: { threadId?: string; category?: string }): void {
  registered?.navigateToView?.(view, options);
}

export function closeThread(): void {
  registered?.closeThread?.();
}

export function openSettings(tab?: string): void {
  registered?.openSettings?.(tab);
}

const noSubscription = () => () => undefined;
const subscribeNavigation = (listener: () => void) => (registered?.subscribe ?? noSubscription)(listener);

/** The current-view id, followed through navigations. */
export function useCurrentView(): string {
  return useSyncExternalStore(subscribeNavigation, getCurrentView);
}

/** The current category, followed through navigations. */
export function useCurrentCategory(): string {
  return useSyncExternalStore(subscribeNavigation, getCurrentCategory);
}

/** The open thread's id, followed through navigations. */
export function useCurrentThreadId(): string | null {
  return useSyncExternalStore(subscribeNavigation, getCurrentThreadId);
}
