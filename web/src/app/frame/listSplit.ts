import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

export const SPLIT_KEY = "v2-list-split-pct";
export const DEFAULT_SPLIT = 38;
export const MIN_SPLIT = 25;
export const MAX_SPLIT = 75;

/** A stored split counts only as a finite number within the bounds; anything else is the default. */
export function parseSplit(raw: string | null): number {
  if (raw === null || raw.trim() === "") return DEFAULT_SPLIT;
  const value = Number(raw);
  return Number.isFinite(value) && value >= MIN_SPLIT && value <= MAX_SPLIT ? value : DEFAULT_SPLIT;
}

export function readSplit(): number {
  try {
    return parseSplit(localStorage.getItem(SPLIT_KEY));
  } catch {
    return DEFAULT_SPLIT;
  }
}

function writeSplit(pct: number): void {
  try {
    localStorage.setItem(SPLIT_KEY, String(pct));
  } catch {
    // Not remembered; the next start shows the default.
  }
}

/** The list column's share of the mail row for a pointer at `pointerX`; null for a row without width. */
export function splitAt(pointerX: number, rowLeft: number, rowWidth: number): number | null {
  if (!(rowWidth > 0)) return null;
  const pct = ((pointerX - rowLeft) / rowWidth) * 100;
  return Math.min(MAX_SPLIT, Math.max(MIN_SPLIT, pct));
}

/**
 * The split between thread list and reading pane. The stored value is read once; a drag writes
 * it when it ends. A double-click shows 50/50 without writing it, so a stray double-click does
 * not overwrite the user's chosen split until they drag again.
 */
export function useListSplit() {
  const [pct, setPct] = useState(readSplit);
  // Drawn on the handle, so its accent stays while the pointer runs ahead of the thin strip.
  const [dragging, setDragging] = useState(false);
  const pctRef = useRef(pct);
  const rowRef = useRef<HTMLDivElement | null>(null);
  const drag = useRef<{ cursor: string; userSelect: string } | null>(null);

  const show = useCallback((value: number) => {
    pctRef.current = value;
    setPct(value);
  }, []);

  useEffect(() => {
    const body = document.body;
    const end = (): boolean => {
      const saved = drag.current;
      if (!saved) return false;
      drag.current = null;
      setDragging(false);
      body.style.cursor = saved.cursor;
      body.style.userSelect = saved.userSelect;
      return true;
    };
    const onMove = (e: MouseEvent) => {
      if (!drag.current || !rowRef.current) return;
      const row = rowRef.current.getBoundingClientRect();
      const next = splitAt(e.clientX, row.left, row.width);
      if (next !== null) show(next);
    };
    const onUp = () => {
      if (end()) writeSplit(pctRef.current);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      end();
    };
  }, [show]);

  const onMouseDown = useCallback((e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const body = document.body;
    drag.current ??= { cursor: body.style.cursor, userSelect: body.style.userSelect };
    setDragging(true);
    body.style.cursor = "col-resize";
    body.style.userSelect = "none";
  }, []);

  const onDoubleClick = useCallback(() => show(50), [show]);

  return { pct, dragging, rowRef, onMouseDown, onDoubleClick };
}
