import { Loader2, Pencil, Plus, Search, X } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type DragEvent, type KeyboardEvent } from "react";
import { Trans, useT } from "../../locales";
import type { SyncStatus } from "../reading/useConnectionStatus";
import { categoryForView, parseThreadDragPayload, THREAD_DRAG_TYPE } from "../shared/helpers";
import { SyncIndicator } from "./SyncIndicator";
import type { V2View } from "./useV2Views";

export interface ViewBarProps {
  views: V2View[];
  activeId: string;
  onSelect(viewId: string): void;
  onReorder(viewIds: string[]): void;
  onAddView(): void;
  onOpenSearch(): void;
  onCompose(): void;
  sync: SyncStatus;
  accountId: string | null;
  searchOpen: boolean;
  searchQuery: string;
  searchLoading: boolean;
  onSearchChange(query: string): void;
  onSearchSubmit(): void;
  onCloseSearch(): void;
  onDropThread?(threadId: string, fromAddress: string, viewId: string): void;
}

const ICON = 15;

/** Whether a thread may be dropped on a view: the inbox categories and the user's folders take one. */
export function viewAcceptsThread(viewId: string): boolean {
  return categoryForView(viewId) !== null || viewId.startsWith("folder:");
}

/**
 * The view order after the tab at `from` was dropped on the tab at `to`: the dragged id leaves its
 * place and goes in at `to` of the shortened list. Null when nothing moves.
 */
export function reorderedViewIds(ids: readonly string[], from: number, to: number): string[] | null {
  if (from === to || !isIndexOf(ids, from) || !isIndexOf(ids, to)) return null;
  const next = ids.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as string);
  return next;
}

const isIndexOf = (list: readonly unknown[], index: number): boolean =>
  Number.isInteger(index) && index >= 0 && index < list.length;

// A tab drag carries its index as plain text, and so may any text or file dragged in from outside:
// only a bare index counts, so that an empty or foreign text never reads as tab 0.
function tabIndexFromText(text: string): number | null {
  return /^\d{1,4}$/.test(text) ? Number(text) : null;
}

const carriesThread = (e: DragEvent): boolean => Array.from(e.dataTransfer.types).includes(THREAD_DRAG_TYPE);

const TAB_HOVER_BAR = "inset 2px 0 0 var(--v2-accent)";
// An inline shadow replaces the sheet's, so the active tab keeps its underline beside the bar.
const ACTIVE_UNDERLINE = "inset 0 -2px 0 var(--v2-accent)";
const THREAD_DROP_MARK: CSSProperties = {
  boxShadow: "inset 0 0 0 2px var(--v2-accent)",
  background: "var(--v2-accent-soft)",
};

/**
 * The strip above the thread list: the view tabs with their badges, or the search field while
 * search is open. It owns only its drag marks; the order, the active view, the search and what a
 * dropped thread does all belong to the frame.
 */
export function ViewBar(props: ViewBarProps) {
  return props.searchOpen ? <SearchStrip {...props} /> : <TabStrip {...props} />;
}

function SearchStrip(props: ViewBarProps) {
  const { searchOpen, searchQuery, searchLoading, onSearchChange, onSearchSubmit, onCloseSearch, sync, accountId } = props;
  const t = useT();
  const input = useRef<HTMLInputElement>(null);

  // Opening search starts a new query over the old one: typing replaces it, an arrow key keeps it.
  useEffect(() => {
    if (!searchOpen) return;
    input.current?.focus();
    input.current?.select();
  }, [searchOpen]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onSearchSubmit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onCloseSearch();
    } else if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "a" || e.key === "A")) {
      // The window binds the same keys to selecting every thread of the view.
      e.stopPropagation();
      e.preventDefault();
      e.currentTarget.select();
    }
  };

  return (
    <div className="v2-viewbar v2-viewbar-search">
      <div className="v2-search-field" style={{ flex: 1, minWidth: 0 }}>
        {searchLoading ? (
          <span className="v2-search-icon v2-search-icon-spin" data-testid="search-spinner">
            <Loader2 size={14} aria-hidden />
          </span>
        ) : (
          <span className="v2-search-icon">
            <Search size={14} aria-hidden />
          </span>
        )}
        <input
          ref={input}
          className="v2-search-input"
          type="text"
          aria-label={t("iCM-ux")}
          placeholder={t("klQ-Jc")}
          value={searchQuery}
          spellCheck={false}
          onChange={(e) => onSearchChange(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <span className="v2-search-hint">
          <Trans id="hDNsmI" components={{ 0: <kbd className="v2-kbd" />, 1: <kbd className="v2-kbd" /> }} />
        </span>
        <button
          type="button"
          className="v2-search-close"
          title={t("bAvYYy")}
          aria-label={t("WW5RSj")}
          onClick={onCloseSearch}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <SyncIndicator state={sync} accountId={accountId} />
    </div>
  );
}

function TabStrip(props: ViewBarProps) {
  const { views, activeId, onSelect, onReorder, onAddView, onOpenSearch, onCompose, onDropThread, sync, accountId } = props;
  const t = useT();
  const [dragIndex, setDragIndex] = useState<number | null>(null);
  const [overIndex, setOverIndex] = useState<number | null>(null);
  const [threadOverIndex, setThreadOverIndex] = useState<number | null>(null);

  const clearTabMarks = () => {
    setDragIndex(null);
    setOverIndex(null);
  };

  const onDragStart = (e: DragEvent<HTMLButtonElement>, index: number) => {
    e.dataTransfer.effectAllowed = "move";
    e.dataTransfer.setData("text/plain", String(index));
    setDragIndex(index);
  };

  const onDragOver = (e: DragEvent<HTMLButtonElement>, index: number, view: V2View) => {
    if (carriesThread(e)) {
      // Not preventing the default is what refuses the drop on a view that cannot take a thread.
      if (!viewAcceptsThread(view.id)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
      if (threadOverIndex !== index) setThreadOverIndex(index);
      return;
    }
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    if (overIndex !== index) setOverIndex(index);
  };

  const onDrop = (e: DragEvent<HTMLButtonElement>, index: number, view: V2View) => {
    e.preventDefault();
    if (carriesThread(e)) {
      setThreadOverIndex(null);
      if (!viewAcceptsThread(view.id)) return;
      try {
        const payload = parseThreadDragPayload(e.dataTransfer.getData(THREAD_DRAG_TYPE));
        onDropThread?.(payload.threadId, payload.fromAddress, view.id);
      } catch (err) {
        console.warn("[ViewBar] kunde inte parsa thread-drop:", err);
      }
      return;
    }
    const from = dragIndex ?? tabIndexFromText(e.dataTransfer.getData("text/plain"));
    const next = from === null ? null : reorderedViewIds(views.map((v) => v.id), from, index);
    if (next) onReorder(next);
    clearTabMarks();
  };

  const onDragEnd = () => {
    clearTabMarks();
    setThreadOverIndex(null);
  };

  return (
    <div className="v2-viewbar">
      <div className="v2-viewbar-left">
        {views.map((view, index) => {
          const active = view.id === activeId;
          const threadTarget = threadOverIndex === index;
          const tabTarget = dragIndex !== null && overIndex === index && dragIndex !== index;
          const classes = ["v2-view-tab"];
          if (active) classes.push("is-active");
          if (dragIndex === index) classes.push("is-dragging");
          if (threadTarget) classes.push("is-thread-drop");
          return (
            <button
              key={view.id}
              type="button"
              draggable
              className={classes.join(" ")}
              title={t("P6UU09", { 0: view.name, 1: index + 1 })}
              aria-current={active ? "true" : undefined}
              data-view-id={view.id}
              style={
                threadTarget
                  ? THREAD_DROP_MARK
                  : tabTarget
                    ? { boxShadow: active ? `${TAB_HOVER_BAR}, ${ACTIVE_UNDERLINE}` : TAB_HOVER_BAR }
                    : undefined
              }
              onClick={() => onSelect(view.id)}
              onDragStart={(e) => onDragStart(e, index)}
              onDragOver={(e) => onDragOver(e, index, view)}
              onDrop={(e) => onDrop(e, index, view)}
              onDragLeave={() => setThreadOverIndex(null)}
              onDragEnd={onDragEnd}
            >
              {view.name}
              {view.id !== "all" && view.unread > 0 && (
                <span className="v2-mono" style={{ marginLeft: 6, color: "var(--v2-text-dim)" }}>
                  {view.unread}
                </span>
              )}
            </button>
          );
        })}
        <button
          type="button"
          className="v2-view-tab"
          title={t("Z0LM6M")}
          aria-label={t("Z0LM6M")}
          style={{ opacity: 0.6 }}
          onClick={onAddView}
        >
          <Plus size={14} aria-hidden style={{ verticalAlign: "-2px" }} />
        </button>
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 2, flexShrink: 0 }}>
        <button type="button" className="v2-btn v2-btn-ghost" title={t("zLOEYo")} aria-label={t("iCM-ux")} onClick={onOpenSearch}>
          <Search size={ICON} aria-hidden />
        </button>
        <button type="button" className="v2-btn v2-btn-ghost" title={t("lPjerv")} aria-label={t("yXJMMr")} onClick={onCompose}>
          <Pencil size={ICON} aria-hidden />
        </button>
        <SyncIndicator state={sync} accountId={accountId} />
      </div>
    </div>
  );
}
