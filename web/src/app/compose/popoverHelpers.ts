/**
 * Keyboard and pointer helpers the composers share: pop-ups that close on a press outside or on
 * Escape, action bars walked with the arrow keys, and the step from the end of the text down
 * into the action bar.
 */
import type { Editor } from "@tiptap/core";
import { useCallback, useEffect, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

/**
 * While `active`, a mouse press outside `ref`'s element or Escape anywhere calls `close`. The
 * events go on to their other handlers: a composer that closes itself on Escape looks, in the
 * same event, whether a pop-up was open and then stays.
 */
export function useDismissOnOutside(active: boolean, ref: RefObject<HTMLElement | null>, close: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onMouseDown = (event: MouseEvent) => {
      const element = ref.current;
      if (element && !element.contains(event.target as Node | null)) close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [active, ref, close]);
}

// Hidden by the page (a collapsed part, display: none above it) means no layout box at all.
const isDisplayed = (element: HTMLElement) => element.getClientRects().length > 0;

function enabledButtons(container: HTMLElement): HTMLButtonElement[] {
  return Array.from(container.querySelectorAll("button")).filter((b) => !b.disabled && isDisplayed(b));
}

const ROVING_KEYS = new Set(["ArrowRight", "ArrowLeft", "Home", "End"]);

/** The key handler of an action bar: arrows, Home and End move the focus among its buttons. */
export function useRovingButtons(container: RefObject<HTMLElement | null>): (event: ReactKeyboardEvent) => void {
  return useCallback(
    (event: ReactKeyboardEvent) => {
      const root = container.current;
      const focused = document.activeElement;
      if (!root || !ROVING_KEYS.has(event.key)) return;
      if (!(focused instanceof HTMLButtonElement) || !root.contains(focused)) return;
      const buttons = enabledButtons(root);
      const at = buttons.indexOf(focused);
      if (at < 0) return;
      const last = buttons.length - 1;
      const next =
        event.key === "ArrowRight" ? (at === last ? 0 : at + 1)
        : event.key === "ArrowLeft" ? (at === 0 ? last : at - 1)
        : event.key === "Home" ? 0
        : last;
      event.preventDefault();
      buttons[next]?.focus();
    },
    [container],
  );
}

/**
 * ArrowDown with the cursor at the very end of the text moves the focus to the first enabled
 * button of the action bar below. Answers whether it did; otherwise the editor moves the cursor.
 */
export function focusActionsFromEditorEnd(
  event: KeyboardEvent | ReactKeyboardEvent,
  editor: Editor | null | undefined,
  container: RefObject<HTMLElement | null>,
): boolean {
  if (event.key !== "ArrowDown" || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return false;
  if (!editor) return false;
  const { selection, doc } = editor.state;
  if (!selection.empty) return false;
  const { $head } = selection;
  // In the last top-level block, and at the end of the text block that holds the cursor.
  if ($head.index(0) !== doc.childCount - 1) return false;
  if (!$head.parent.isTextblock || $head.parentOffset !== $head.parent.content.size) return false;
  const first = container.current?.querySelector<HTMLButtonElement>("button:not(:disabled)");
  if (!first || !isDisplayed(first)) return false;
  event.preventDefault();
  first.focus();
  return true;
}
