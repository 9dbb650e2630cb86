/**
 * Whether the main window shows its dark theme: the class "v2-dark" on its root (`data-ui="v2"`).
 * The account dialogs take the main window's colours through "v2-scope", plus "v2-dark" from this.
 */
import { useSyncExternalStore } from "react";

const ROOT = '[data-ui="v2"]';

function subscribe(onChange: () => void): () => void {
  if (typeof document === "undefined" || typeof MutationObserver === "undefined") return () => {};
  let watching: Element | null = null;
  // The root's class is watched; until the root exists (a card can mount before it), the document
  // is watched for its arrival. Cards live inside the root, so it is not replaced under them.
  const watch = () => {
    const root = document.querySelector(ROOT);
    if (root === watching && root) return;
    observer.disconnect();
    watching = root;
    if (root) observer.observe(root, { attributes: true, attributeFilter: ["class"] });
    else observer.observe(document.documentElement, { childList: true, subtree: true });
  };
  const observer = new MutationObserver(() => {
    if (!watching) watch();
    onChange();
  });
  watch();
  return () => observer.disconnect();
}

const darkUi = (): boolean =>
  typeof document !== "undefined" && document.querySelector(ROOT)?.classList.contains("v2-dark") === true;
const noDocument = (): boolean => false;

/**
 * True while the main window shows the dark theme. The earlier views' `useRootDarkClass` follows
 * the document's "dark" class instead: the main window themes its own root, not the document.
 */
export function useDarkUi(): boolean {
  return useSyncExternalStore(subscribe, darkUi, noDocument);
}

/** The classes that give a dialog outside the root the main window's palette. */
export function useV2ScopeClass(): string {
  return useDarkUi() ? "v2-scope v2-dark" : "v2-scope";
}
