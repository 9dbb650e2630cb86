import { useCallback, useEffect, useRef, useState } from "react";
import { windows } from "../../host";
import type { ResizeEdge } from "../../host/windows";

/**
 * Toggles the host window's maximised state and answers the state the host then reports. When
 * either call fails the button still has to change, so the answer is the flipped current value.
 */
export async function toggleMaximized(current: boolean): Promise<boolean> {
  try {
    await windows.toggleMaximize();
    const state = await windows.windowState();
    if (typeof state?.maximized !== "boolean") throw new Error("no window state");
    return state.maximized;
  } catch {
    return !current;
  }
}

// A window manager can maximise the window too (keys, edge snapping): the mirror follows resizes.
const RESIZE_SETTLE_MS = 150;

/** The mirror of the host window's maximised state, with the button's toggle. */
export function useWindowMaximized() {
  const [maximized, setMaximized] = useState(false);
  const current = useRef(false);
  const show = useCallback((value: boolean) => {
    current.current = value;
    setMaximized(value);
  }, []);

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const refresh = () => {
      windows.windowState().then(
        (state) => {
          if (live && typeof state?.maximized === "boolean") show(state.maximized);
        },
        () => undefined,
      );
    };
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(refresh, RESIZE_SETTLE_MS);
    };
    refresh();
    window.addEventListener("resize", onResize);
    return () => {
      live = false;
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    };
  }, [show]);

  const toggle = useCallback(() => {
    void toggleMaximized(current.current).then(show);
  }, [show]);

  return { maximized, toggle };
}

/**
 * A button clicked with the pointer gives the keyboard focus back, so that its focus ring does
 * not linger and the next key goes to the window's shortcuts. A click made with the keyboard
 * (detail 0) keeps the focus where the user put it.
 */
export function blurPointerFocusedButton(event: MouseEvent): void {
  if (event.detail === 0) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  const button = target.closest("button");
  if (button && button === document.activeElement) button.blur();
}

export function usePointerFocusBlur(): void {
  useEffect(() => {
    window.addEventListener("click", blurPointerFocusedButton);
    return () => window.removeEventListener("click", blurPointerFocusedButton);
  }, []);
}

/**
 * Whether a mouse-down at `target` may move the window: on the header itself or in its left
 * group, and not on a button there.
 */
export function isDragTarget(header: Element, leftGroup: Element | null, target: EventTarget | null): boolean {
  if (!(target instanceof Element) || !header.contains(target)) return false;
  const button = target.closest("button, a, input, select, textarea, [role='button']");
  if (button && header.contains(button)) return false;
  return target === header || (leftGroup !== null && leftGroup.contains(target));
}

export function startWindowDrag(): void {
  windows.startDragging().catch(() => undefined);
}

export function startWindowResize(edge: ResizeEdge): void {
  windows.startResizing(edge).catch(() => undefined);
}
