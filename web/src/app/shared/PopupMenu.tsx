import { useEffect, useState, type ComponentType, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";

export interface PopupMenuItem {
  label: string;
  Icon?: ComponentType<{ size?: number | string; "aria-hidden"?: boolean | "true" | "false" }>;
  /** May return a promise; its failure is ignored. */
  onSelect(): unknown;
}

/** An open menu at the pointer's viewport position; the caller holds null while it is closed. */
export interface PopupMenuState {
  x: number;
  y: number;
  items: readonly PopupMenuItem[];
}

export const POPUP_MENU_WIDTH = 190;
/** Each item's height and the menu's vertical padding, for keeping it inside the window. */
export const POPUP_MENU_ITEM_HEIGHT = 38;
export const POPUP_MENU_PADDING = 16;
export const POPUP_MENU_EDGE_MARGIN = 8;

/** The left edge of a menu opened at `x`: moved left so that it fits the viewport. */
export function popupMenuLeft(x: number, viewportWidth: number): number {
  return Math.min(x, viewportWidth - POPUP_MENU_WIDTH - POPUP_MENU_EDGE_MARGIN);
}

/** Where the menu's top-left corner goes: moved left and up so that it fits the viewport. */
export function popupMenuPosition(menu: PopupMenuState, viewport: { width: number; height: number }): { left: number; top: number } {
  return {
    left: popupMenuLeft(menu.x, viewport.width),
    top: Math.min(menu.y, viewport.height - (menu.items.length * POPUP_MENU_ITEM_HEIGHT + POPUP_MENU_PADDING)),
  };
}

function runQuietly(onSelect: () => unknown): void {
  try {
    const result = onSelect();
    if (typeof (result as PromiseLike<unknown> | null)?.then === "function") Promise.resolve(result).catch(() => undefined);
  } catch {
    // The menu shows no errors; an item that wants the user told does so itself.
  }
}

// Inside the main window's root the menu keeps its colour tokens; attached there rather than in
// place, no transformed or clipping ancestor of the opener can move or cut it.
export function popupPortalTarget(): Element {
  return document.querySelector('[data-ui="v2"]') ?? document.body;
}

/** While `open`, Escape closes the menu. */
export function useEscapeCloses(open: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!open) return;
    // Taken before anything below sees it: one Escape closes the menu, not also the view under it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, onClose]);
}

/** The handlers of the layer behind a menu: a click or a right-click on it closes the menu. */
export function closingLayerHandlers(onClose: () => void) {
  return {
    onClick: () => onClose(),
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      onClose();
    },
  };
}

/** A small right-click menu at the pointer. */
export function PopupMenu({ menu, onClose }: { menu: PopupMenuState | null; onClose(): void }) {
  const [hovered, setHovered] = useState<number | null>(null);
  const open = menu !== null && menu.items.length > 0;

  useEscapeCloses(open, onClose);
  useEffect(() => setHovered(null), [menu]);

  if (!open) return null;
  const { left, top } = popupMenuPosition(menu, { width: window.innerWidth, height: window.innerHeight });

  return createPortal(
    <>
      <div
        data-testid="popup-menu-backdrop"
        style={{ position: "fixed", top: 0, left: 0, right: 0, bottom: 0, zIndex: 90, background: "transparent" }}
        {...closingLayerHandlers(onClose)}
      />
      <div
        role="menu"
        style={{
          position: "fixed",
          left,
          top,
          width: POPUP_MENU_WIDTH,
          zIndex: 91,
          boxSizing: "border-box",
          padding: `${POPUP_MENU_PADDING / 2}px 0`,
          background: "var(--v2-bg-elevated, #fff)",
          color: "var(--v2-text, #1a1a1a)",
          border: "1px solid var(--v2-line-strong, #c9c3b2)",
          borderRadius: 8,
          boxShadow: "0 8px 28px #00000024, 0 2px 8px #00000014",
        }}
        onContextMenu={(e) => e.preventDefault()}
      >
        {menu.items.map(({ label, Icon, onSelect }, index) => (
          <button
            key={index}
            type="button"
            role="menuitem"
            onMouseEnter={() => setHovered(index)}
            onMouseLeave={() => setHovered((h) => (h === index ? null : h))}
            onClick={() => {
              runQuietly(onSelect);
              onClose();
            }}
            style={{
              display: "flex",
              alignItems: "center",
              gap: 10,
              width: "100%",
              height: POPUP_MENU_ITEM_HEIGHT,
              padding: "0 12px",
              border: "none",
              background: hovered === index ? "var(--v2-bg-hover, #efebe0)" : "transparent",
              color: "inherit",
              font: "inherit",
              fontSize: 13,
              textAlign: "left",
              cursor: "pointer",
            }}
          >
            {Icon && <Icon size={14} aria-hidden="true" />}
            <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{label}</span>
          </button>
        ))}
      </div>
    </>,
    popupPortalTarget(),
  );
}
