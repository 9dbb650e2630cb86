/**
 * Whether the main window shows its dark theme: the class "v2-dark" on its root (`data-ui="v2"`).
 * The main window themes its own root, not the document, so everything drawn inside it (avatars,
 * cards) and the account dialogs, which take its colours through "v2-scope", follow this class.
 */
import { useSyncExternalStore } from "react";

const ROOT = '[data-ui="v2"]';

const listeners = new Set<() => void>();
let observer: MutationObserver | null = null;
let watching: Element | null = null;

// The root's class is watched; until the root exists (a card can mount before it), the document
// is watched for its arrival. Cards live inside the root, so it is not replaced under them.
function watchRoot(current: MutationObserver): void {
  const root = document.querySelector(ROOT);
  if (root && root === watching) return;
  current.disconnect();
  watching = root;
  if (root) current.observe(root, { attributes: true, attributeFilter: ["class"] });
  else current.observe(document.documentElement, { childList: true, subtree: true });
}

// One observer for the whole window however many avatars and cards are on screen; it exists only
// while something listens.
function subscribe(onChange: () => void): () => void {
  if (typeof document === "undefined" || typeof MutationObserver === "undefined") return () => {};
  listeners.add(onChange);
  if (!observer) {
    const created = new MutationObserver(() => {
      if (!watching) watchRoot(created);
      for (const listener of [...listeners]) listener();
    });
    observer = created;
  }
  // A new listener may come after the root it was watching has gone (a page or test that remounts
  // the whole window), so the watch is checked again on every subscription.
  watchRoot(observer);
  return () => {
    listeners.delete(onChange);
    if (listeners.size === 0) {
      observer?.disconnect();
      observer = null;
      watching = null;
    }
  };
}

const darkUi = (): boolean =>
  typeof document !== "undefined" && document.querySelector(ROOT)?.classList.contains("v2-dark") === true;
const noDocument = (): boolean => false;

/** True while the main window shows the dark theme. */
export function useDarkUi(): boolean {
  return useSyncExternalStore(subscribe, darkUi, noDocument);
}

/** The classes that give a dialog outside the root the main window's palette. */
export function useV2ScopeClass(): string {
  return useDarkUi() ? "v2-scope v2-dark" : "v2-scope";
}
