import { Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "../../locales";
import { writeClipboardText } from "../shared/clipboard";
import { PopupMenu } from "../shared/PopupMenu";

/** Whether the target edits text: the host's spell menu serves it. */
function isEditableTarget(target: Element): boolean {
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement)
    return !target.readOnly && !target.disabled;
  if ((target as HTMLElement).isContentEditable) return true;
  return target.closest('[contenteditable="true"]') !== null;
}

/** Whether a right-click on `target` is this menu's: not an image, a recipient chip or a field. */
export function wantsTextMenu(target: EventTarget | null): target is Element {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLImageElement) return false;
  if (target.closest("[data-recip-chip]")) return false;
  return !isEditableTarget(target);
}

/** "Copy" for the selected text at a right-click anywhere the browser's own menu is suppressed. */
export function TextContextMenu() {
  const t = useT();
  const [menu, setMenu] = useState<{ x: number; y: number; text: string } | null>(null);

  useEffect(() => {
    const onContextMenu = (e: MouseEvent) => {
      if (!wantsTextMenu(e.target)) return;
      const text = window.getSelection()?.toString().trim() ?? "";
      if (text === "") return;
      setMenu({ x: e.clientX, y: e.clientY, text });
    };
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, []);

  const popup = menu && {
    x: menu.x,
    y: menu.y,
    items: [{ label: t("X4FSQi"), Icon: Copy, onSelect: () => writeClipboardText(menu.text) }],
  };
  return <PopupMenu menu={popup} onClose={() => setMenu(null)} />;
}

export const SelectionContextMenu = TextContextMenu;
