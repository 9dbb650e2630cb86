import { useEffect, type RefObject } from "react";

/** While `active`, a mouse press outside `root` calls `onOutside` (a popover closing itself). */
export function usePressOutside(root: RefObject<HTMLElement | null>, active: boolean, onOutside: () => void): void {
  useEffect(() => {
    if (!active) return;
    const onPress = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) onOutside();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [root, active, onOutside]);
}
