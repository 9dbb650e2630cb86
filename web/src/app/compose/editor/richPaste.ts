/**
 * One window-wide mark saying "the next paste keeps its formatting". The editor's Ctrl+Shift+V and
 * the edit menu's "Paste with formatting" set it just before the platform's paste arrives; the
 * editor's paste handler takes it. It runs out on its own so a forgotten mark cannot turn a much
 * later, ordinary paste into a rich one.
 */

export const RICH_PASTE_WINDOW_MS = 2_000;

let timer: ReturnType<typeof setTimeout> | null = null;

function clearMark(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

/** Marks the next paste as a paste with formatting; arming again restarts the period. */
export function armRichPaste(): void {
  clearMark();
  timer = setTimeout(() => {
    timer = null;
  }, RICH_PASTE_WINDOW_MS);
}

/** Whether the next paste was marked; the mark is cleared either way. */
export function takeRichPaste(): boolean {
  const marked = timer !== null;
  clearMark();
  return marked;
}
