import { useState, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";
import { toastHub } from "../../core/toastHub";
import { useT, type MessageKey } from "../../locales";
import { closingLayerHandlers, popupMenuLeft, popupPortalTarget, POPUP_MENU_WIDTH, useEscapeCloses } from "../shared/PopupMenu";
import { copyImage, openImage, PngConversionError, saveImageAs } from "./imageFiles";

/** Where the user right-clicked which image. */
export interface ImageMenuState {
  x: number;
  y: number;
  src: string;
}

export const IMAGE_MENU_WIDTH = POPUP_MENU_WIDTH;
/** The menu's top stays at least this far above the window's bottom edge. */
const BOTTOM_ROOM = 140;
const DONE_TOAST_MS = 1800;

type ItemId = "open" | "copy" | "save";
const ITEMS: ReadonlyArray<{ id: ItemId; label: MessageKey }> = [
  { id: "open", label: "AnQcVB" },
  { id: "copy", label: "mvISnZ" },
  { id: "save", label: "xDJbwn" },
];

/** The menu's top-left corner: at the pointer, kept inside the window. */
export function imageMenuPosition(menu: { x: number; y: number }, viewport: { width: number; height: number }) {
  return {
    left: popupMenuLeft(menu.x, viewport.width),
    top: Math.min(menu.y, viewport.height - BOTTOM_ROOM),
  };
}

/**
 * For a mail body's contextmenu handler: on an image with a source, takes the event from the
 * browser's own menu and answers where to open the image menu; anywhere else, null and the
 * default menu.
 */
export function imageMenuFromContextMenu(event: ReactMouseEvent | MouseEvent): ImageMenuState | null {
  const target = event.target;
  if (!(target instanceof HTMLImageElement)) return null;
  const src = target.currentSrc || target.getAttribute("src") || "";
  if (!src) return null;
  event.preventDefault();
  return { x: event.clientX, y: event.clientY, src };
}

function errorText(e: unknown, t: ReturnType<typeof useT>): string {
  if (e instanceof PngConversionError) return t("h9Re_A");
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Open, copy or save the image of a mail body that was right-clicked. */
export function ImageContextMenu({ menu, onClose }: { menu: ImageMenuState; onClose(): void }) {
  const t = useT();
  const [running, setRunning] = useState<ItemId | null>(null);

  useEscapeCloses(true, onClose);

  const choose = async (id: ItemId, label: string) => {
    if (running) return;
    setRunning(id);
    try {
      if (id === "open") {
        await openImage(menu.src);
      } else if (id === "copy") {
        await copyImage(menu.src);
        toastHub.push({ kind: "info", title: t("RKX7FC"), body: "", durationMs: DONE_TOAST_MS });
      } else if (await saveImageAs(menu.src, t("ineZRE"))) {
        toastHub.push({ kind: "info", title: t("aLXBib"), body: "", durationMs: DONE_TOAST_MS });
      }
    } catch (e) {
      toastHub.push({ kind: "error", title: t("H0p3TD", { label }), body: errorText(e, t) });
    } finally {
      onClose();
    }
  };

  const { left, top } = imageMenuPosition(menu, { width: window.innerWidth, height: window.innerHeight });
  return createPortal(
    <>
      <div
        className="v2-image-menu-layer"
        data-testid="image-menu-layer"
        {...closingLayerHandlers(onClose)}
      />
      <div
        role="menu"
        className="v2-image-menu"
        style={{ left, top, width: IMAGE_MENU_WIDTH }}
        onContextMenu={(e) => e.preventDefault()}
      >
        {ITEMS.map(({ id, label }) => {
          const text = t(label);
          return (
            <button
              key={id}
              type="button"
              role="menuitem"
              data-item={id}
              disabled={running !== null}
              className={`v2-image-menu-item${running === id ? " is-running" : running ? " is-dimmed" : ""}`}
              onClick={() => void choose(id, text)}
            >
              {running === id ? t("ba3rcS") : text}
            </button>
          );
        })}
      </div>
    </>,
    popupPortalTarget(),
  );
}
