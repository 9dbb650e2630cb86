import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE_OUTSIDE = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
  '[contenteditable="true"]',
]
  .map((s) => `${s}:not([tabindex="-1"])`)
  .join(",");
const FOCUSABLE_INSIDE = `${FOCUSABLE_OUTSIDE},area[href]:not([tabindex="-1"])`;

function isRendered(el: HTMLElement): boolean {
  if (el.offsetParent !== null) return true;
  const box = el.getBoundingClientRect();
  return box.width + box.height > 0;
}

/** The overlay's elements that can take the focus, in document order. */
function candidatesIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE_INSIDE)).filter(
    (el) => !el.hasAttribute("aria-hidden") && isRendered(el),
  );
}

const isTextEntry = (el: HTMLElement) =>
  el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el.isContentEditable;

interface Trap {
  container: HTMLElement;
  /** Outside elements made untabbable, with the `tabindex` each had (null: none). */
  saved: [HTMLElement, string | null][];
  released: boolean;
}

// Traps in the order they were activated. Only the newest one still held acts, and each trap's
// saved `tabindex` values go back only once every newer trap has given back its own: a newer trap
// saw the older one's changes as the page's state, so undoing out of order would leave one behind.
const traps: Trap[] = [];

const inForce = (trap: Trap) => traps.filter((t) => !t.released).pop() === trap;

function restoreReleased(): void {
  while (traps.length > 0 && traps[traps.length - 1]!.released) {
    for (const [el, tabindex] of traps.pop()!.saved) {
      if (tabindex === null) el.removeAttribute("tabindex");
      else el.setAttribute("tabindex", tabindex);
    }
  }
}

function activate(container: HTMLElement): () => void {
  const trap: Trap = { container, saved: [], released: false };
  traps.push(trap);

  let timer: ReturnType<typeof setTimeout> | undefined;
  if (!container.contains(document.activeElement) && candidatesIn(container).length > 0) {
    // Wait a tick so that the overlay has rendered its fields.
    timer = setTimeout(() => {
      timer = undefined;
      if (container.contains(document.activeElement) || !inForce(trap)) return;
      const candidates = candidatesIn(container);
      (candidates.find(isTextEntry) ?? candidates[0])?.focus();
    }, 0);
  }

  for (const el of Array.from(document.querySelectorAll<HTMLElement>(FOCUSABLE_OUTSIDE))) {
    if (container.contains(el)) continue;
    trap.saved.push([el, el.getAttribute("tabindex")]);
    el.setAttribute("tabindex", "-1");
  }

  let tabbing: { backwards: boolean } | null = null;
  let tabbingTimer: ReturnType<typeof setTimeout> | undefined;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !inForce(trap) || !container.contains(document.activeElement)) return;
    e.stopImmediatePropagation();
    const candidates = candidatesIn(container);
    const at = candidates.indexOf(document.activeElement as HTMLElement);
    // At either end the browser would leave the page (nothing outside is tabbable), and no focus
    // event would come back to wrap on: wrap here.
    const wrapTo = e.shiftKey ? (at === 0 ? candidates.length - 1 : -1) : at === candidates.length - 1 ? 0 : -1;
    if (at !== -1 && wrapTo !== -1) {
      e.preventDefault();
      candidates[wrapTo]!.focus();
      return;
    }
    // Otherwise the browser moves the focus; remember the direction for a step that lands outside.
    tabbing = { backwards: e.shiftKey };
    clearTimeout(tabbingTimer);
    tabbingTimer = setTimeout(() => (tabbing = null), 0);
  };

  const onFocusIn = (e: FocusEvent) => {
    const target = e.target as Node | null;
    if (!inForce(trap) || !target || container.contains(target)) return;
    const candidates = candidatesIn(container);
    if (candidates.length === 0) return;
    const n = candidates.length;
    const from = candidates.indexOf(e.relatedTarget as HTMLElement);
    // A Tab that escaped steps on from where it left; any other escape (a click behind the overlay)
    // comes back to the start.
    const next = tabbing && from !== -1 ? (tabbing.backwards ? (from - 1 + n) % n : (from + 1) % n) : 0;
    tabbing = null;
    candidates[next]!.focus();
  };

  document.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("focusin", onFocusIn);

  return () => {
    clearTimeout(timer);
    clearTimeout(tabbingTimer);
    document.removeEventListener("keydown", onKeyDown, true);
    document.removeEventListener("focusin", onFocusIn);
    trap.released = true;
    restoreReleased();
  };
}

/**
 * Keeps the keyboard focus inside `container` while `active`: focuses its first field when it opens,
 * takes everything outside out of the Tab order, and brings an escaping focus back.
 */
export function useFocusTrap(container: RefObject<HTMLElement | null>, active = true): void {
  const attached = useRef<{ el: HTMLElement; release: () => void } | null>(null);

  // The element behind the ref can change without this hook's caller knowing, so look after each render.
  useEffect(() => {
    const el = active ? container.current : null;
    if (attached.current?.el === el) return;
    attached.current?.release();
    attached.current = el ? { el, release: activate(el) } : null;
  });

  useEffect(
    () => () => {
      attached.current?.release();
      attached.current = null;
    },
    [],
  );
}
