/** Whether the window shows its dark theme: the root element's "dark" class, followed as it changes. */
import { useSyncExternalStore } from "react";

const listeners = new Set<() => void>();
let observer: MutationObserver | null = null;

// One observer for the whole window however many avatars are on screen; it exists only while
// something listens.
function subscribe(onChange: () => void): () => void {
  listeners.add(onChange);
  if (!observer && typeof document !== "undefined" && typeof MutationObserver !== "undefined") {
    observer = new MutationObserver(() => {
      for (const listener of [...listeners]) listener();
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  }
  return () => {
    listeners.delete(onChange);
    if (listeners.size === 0) {
      observer?.disconnect();
      observer = null;
    }
  };
}

const isDark = (): boolean => typeof document !== "undefined" && document.documentElement.classList.contains("dark");
const noDocument = (): boolean => false;

/** True while the document's root element carries the class "dark". */
export function useRootDarkClass(): boolean {
  return useSyncExternalStore(subscribe, isDark, noDocument);
}

/** The same hook under the name the earlier views use. */
export const useIsDarkMode = useRootDarkClass;
