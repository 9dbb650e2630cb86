/**
 * The right-click menu of the earlier mail views: one panel at the pointer kept inside the window,
 * keyboard and pointer navigation, and one level of submenus driven by the pointer.
 */
import { Check, ChevronRight, type LucideIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { joinClasses } from "../Button";
import { KIT_ROOT_CLASS } from "../Modal";
import { useDarkUi } from "../useDarkUi";

export interface ContextMenuItem {
  id: string;
  label: string;
  icon?: LucideIcon;
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  /** When set, the icon slot shows the mark, and choosing it in a submenu keeps the menu open. */
  checked?: boolean;
  separator?: boolean;
  children?: ContextMenuItem[];
  action?: () => void;
}

export interface ContextMenuPosition {
  x: number;
  y: number;
}

const EDGE = 4;
export const SUBMENU_OPEN_MS = 100;
export const SUBMENU_CLOSE_MS = 300;

/** Where a panel of `size` at `at` lands when kept `EDGE` px inside a window of `view`. */
export function placeInside(at: ContextMenuPosition, size: { width: number; height: number }, view: { width: number; height: number }) {
  let { x, y } = at;
  if (x + size.width > view.width) x = view.width - size.width - EDGE;
  if (y + size.height > view.height) y = view.height - size.height - EDGE;
  return { x: Math.max(EDGE, x), y: Math.max(EDGE, y) };
}

/** A submenu beside its entry: on the right, or on the left when the right has no room. */
export function placeSubmenu(entry: { left: number; right: number; top: number }, size: { width: number; height: number }, view: { width: number; height: number }) {
  let x = entry.right;
  if (x + size.width > view.width) x = entry.left - size.width;
  let y = entry.top;
  if (y + size.height > view.height) y = view.height - size.height - EDGE;
  return { x: Math.max(EDGE, x), y: Math.max(EDGE, y) };
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

/** The next (step 1) or previous (step -1) entry that is no separator, or `from` when there is none. */
function step(items: readonly ContextMenuItem[], from: number, by: 1 | -1): number {
  if (from < 0 && by < 0) return from;
  for (let i = from + by; i >= 0 && i < items.length; i += by) if (!items[i]!.separator) return i;
  return from;
}

function Entry({
  item,
  highlighted,
  inSubmenu,
  onEnter,
  onClick,
  entryRef,
}: {
  item: ContextMenuItem;
  highlighted: boolean;
  inSubmenu?: boolean;
  onEnter: () => void;
  onClick: () => void;
  entryRef?: (element: HTMLDivElement | null) => void;
}) {
  if (item.separator) return <div role="separator" className="my-1 h-px bg-border-primary" />;
  const Icon = item.icon;
  return (
    <div
      ref={entryRef}
      role="menuitem"
      aria-disabled={item.disabled || undefined}
      data-menu-item={item.id}
      onMouseEnter={onEnter}
      onClick={onClick}
      className={joinClasses(
        "flex items-center gap-2 px-3 py-1.5 mx-1 rounded text-sm cursor-default select-none",
        highlighted && "bg-bg-hover",
        item.disabled ? "text-text-tertiary" : item.danger ? "text-danger" : "text-text-primary",
      )}
    >
      <span className="w-4 h-4 flex items-center justify-center shrink-0">
        {item.checked !== undefined ? item.checked && <Check size={14} className={inSubmenu ? "text-accent" : undefined} /> : Icon && <Icon size={14} />}
      </span>
      <span className="flex-1 truncate">{item.label}</span>
      {item.children ? <ChevronRight size={14} className="text-text-tertiary" /> : item.shortcut && <span className="text-xs text-text-tertiary">{item.shortcut}</span>}
    </div>
  );
}

const PANEL = "fixed py-1 rounded-lg border border-border-primary bg-bg-primary shadow-lg";

export function ContextMenu({ items, position, onClose }: { items: ContextMenuItem[]; position: ContextMenuPosition; onClose: () => void }) {
  const dark = useDarkUi();
  const panel = useRef<HTMLDivElement>(null);
  const subPanel = useRef<HTMLDivElement>(null);
  const entries = useRef(new Map<string, HTMLDivElement>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [placed, setPlaced] = useState<ContextMenuPosition | null>(null);
  const [highlight, setHighlight] = useState(-1);
  const [openId, setOpenId] = useState<string | null>(null);
  const [subPlaced, setSubPlaced] = useState<ContextMenuPosition | null>(null);
  const [subHighlight, setSubHighlight] = useState<string | null>(null);
  const open = openId ? items.find((i) => i.id === openId) : undefined;

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  useLayoutEffect(() => {
    const box = panel.current?.getBoundingClientRect();
    setPlaced(box ? placeInside(position, box, viewport()) : position);
  }, [position.x, position.y]);

  useLayoutEffect(() => {
    setSubPlaced(null);
    if (!openId) return;
    const entry = entries.current.get(openId)?.getBoundingClientRect();
    const box = subPanel.current?.getBoundingClientRect();
    if (entry && box) setSubPlaced(placeSubmenu(entry, box, viewport()));
  }, [openId]);

  const run = (item: ContextMenuItem, keepOpen = false) => {
    item.action?.();
    if (!keepOpen) onClose();
  };

  const choose = (item: ContextMenuItem) => {
    if (item.disabled || item.separator) return;
    if (item.children) setOpenId(openId === item.id ? null : item.id);
    else run(item);
  };

  // Read by the window's key listener, which is set up once per menu.
  const state = useRef({ items, highlight, open, choose });
  state.current = { items, highlight, open, choose };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { items, highlight, choose } = state.current;
      const current = highlight >= 0 ? items[highlight] : undefined;
      switch (event.key) {
        case "ArrowDown":
          setHighlight(step(items, highlight, 1));
          break;
        case "ArrowUp":
          setHighlight(step(items, highlight, -1));
          break;
        case "ArrowRight":
          if (current?.children && !current.disabled) setOpenId(current.id);
          break;
        case "ArrowLeft":
          setOpenId(null);
          break;
        case "Enter":
          if (current && !current.disabled && !current.separator) {
            if (current.children) setOpenId(current.id);
            else choose(current);
          }
          break;
        case "Escape":
          onClose();
          break;
        default:
          return;
      }
      event.preventDefault();
      event.stopPropagation();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (panel.current?.contains(target)) return;
      if (state.current.open && (target as Element).closest?.("[data-submenu-portal]")) return;
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onPress, true);
    };
  }, [onClose]);

  const enter = (index: number, item: ContextMenuItem) => {
    clearTimer();
    setHighlight(index);
    if (item.children && !item.disabled) timer.current = setTimeout(() => setOpenId(item.id), SUBMENU_OPEN_MS);
    else if (openId) timer.current = setTimeout(() => setOpenId(null), SUBMENU_CLOSE_MS);
  };

  const at = (p: ContextMenuPosition | null, fallback: ContextMenuPosition): CSSProperties => ({
    left: (p ?? fallback).x,
    top: (p ?? fallback).y,
    visibility: p ? "visible" : "hidden",
  });
  const root = joinClasses(KIT_ROOT_CLASS, dark && "dark");

  return createPortal(
    <div className={root}>
      <div ref={panel} role="menu" className={`${PANEL} z-[1000] min-w-[200px]`} style={at(placed, position)} onContextMenu={(e) => e.preventDefault()}>
        {items.map((item, index) => (
          <Entry
            key={item.id}
            item={item}
            highlighted={index === highlight || item.id === openId}
            onEnter={() => enter(index, item)}
            onClick={() => choose(item)}
            entryRef={(element) => {
              if (element) entries.current.set(item.id, element);
              else entries.current.delete(item.id);
            }}
          />
        ))}
      </div>
      {open?.children && (
        <div
          ref={subPanel}
          role="menu"
          data-submenu-portal
          className={`${PANEL} z-[1001] min-w-[180px]`}
          style={at(subPlaced, { x: 0, y: 0 })}
          onMouseEnter={clearTimer}
        >
          {open.children.map((child) => (
            <Entry
              key={child.id}
              item={child}
              inSubmenu
              highlighted={child.id === subHighlight}
              onEnter={() => setSubHighlight(child.id)}
              onClick={() => !child.disabled && !child.separator && run(child, child.checked !== undefined)}
            />
          ))}
        </div>
      )}
    </div>,
    document.body,
  );
}
