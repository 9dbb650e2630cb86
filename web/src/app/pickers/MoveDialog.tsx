import { ChevronRight, FolderPlus } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../locales";
import type { UserFolder } from "../list/useV2Views";
import { buildFolderTree, moveEntries, type MoveTarget, type PaletteEntry } from "./moveEntries";
import "./moveDialogs.css";

export type MovePick = MoveTarget;

/** Creates a folder under the parent's remote id (top level with null). */
export type CreateFolder = (name: string, parentRemoteId: string | null) => Promise<unknown>;

/** Creates a folder under the parent folder (top level with null); answers the folder, or null when none was made. */
export type MoveCreateFolder = (name: string, parent: UserFolder | null) => Promise<{ id: string; name: string } | null>;

export interface MoveDialogProps {
  /** null while the dialog is closed. */
  threadSubject: string | null;
  fetchFolders(): Promise<UserFolder[]>;
  onCreateFolder?: MoveCreateFolder;
  pinnedFolderIds: string[];
  onSelect(pick: MovePick): void;
  onClose(): void;
}

const INDENT_PX = 16;

/** The keyboard-first palette that moves a thread to a category or a folder, creating a folder on the way. */
export function MoveDialog({ threadSubject, fetchFolders, onCreateFolder, pinnedFolderIds, onSelect, onClose }: MoveDialogProps) {
  const t = useT();
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const [folders, setFolders] = useState<UserFolder[]>([]);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [mode, setMode] = useState<"pick" | "create">("pick");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const open = threadSubject !== null;

  const focusInput = () => requestAnimationFrame(() => input.current?.focus());

  // Every opening starts fresh.
  useEffect(() => {
    if (!open) return;
    setQuery("");
    setActive(0);
    setExpanded(new Set());
    setMode("pick");
    setCreating(false);
    setError(null);
    setFolders([]);
    const frame = requestAnimationFrame(() => input.current?.focus());
    let current = true;
    fetchFolders().then(
      (loaded) => current && setFolders(loaded),
      () => current && setFolders([]),
    );
    return () => {
      current = false;
      cancelAnimationFrame(frame);
    };
  }, [open, threadSubject, fetchFolders]);

  const tree = useMemo(() => buildFolderTree(folders), [folders]);
  const entries = useMemo(
    () =>
      moveEntries({
        tree,
        pinnedFolderIds,
        query,
        expanded,
        mode,
        canCreate: onCreateFolder !== undefined,
        createLabel: (qRaw) => t("fh6r_O", { qRaw }),
        topLabel: t("CKmNZ5"),
      }),
    [tree, pinnedFolderIds, query, expanded, mode, onCreateFolder, t],
  );
  const activeIndex = entries.length === 0 ? 0 : Math.min(active, entries.length - 1);

  useEffect(() => {
    list.current?.querySelector(`[data-move-idx="${activeIndex}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [activeIndex, entries.length]);

  if (!open) return null;

  const toCreate = () => {
    if (!onCreateFolder) return;
    setMode("create");
    setError(null);
    setActive(0);
    focusInput();
  };

  const create = async () => {
    if (creating || !onCreateFolder) return;
    const name = query.trim();
    if (name === "") {
      setError(t("WPebfK"));
      return;
    }
    const row = entries[activeIndex];
    const parentId = row && row.id.startsWith("parent:") && row.id !== "parent:top" ? row.id.slice("parent:".length) : null;
    const parent = parentId === null ? null : (folders.find((f) => f.id === parentId) ?? null);
    setCreating(true);
    setError(null);
    try {
      const made = await onCreateFolder(name, parent);
      if (made) onSelect({ kind: "folder", folderId: made.id, folderName: made.name });
      else setError(t("dbXEr4"));
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : t("dbXEr4"));
    } finally {
      setCreating(false);
    }
  };

  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    if (entry.id === "action:create") toCreate();
    else if (mode === "pick") onSelect(entry.target);
  };

  const toggle = (nodeId: string, open?: boolean) =>
    setExpanded((now) => {
      const next = new Set(now);
      if (open ?? !now.has(nodeId)) next.add(nodeId);
      else next.delete(nodeId);
      return next;
    });

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    const row = entries[activeIndex];
    const blank = query.trim() === "";
    if (e.key === "Escape") {
      if (mode === "create") {
        setMode("pick");
        setError(null);
        setActive(0);
      } else onClose();
    } else if (e.key === "Enter") {
      if (mode === "create") void create();
      else choose(row);
    } else if ((e.ctrlKey || e.metaKey) && (e.key === "n" || e.key === "N")) {
      if (mode === "pick") toCreate();
    } else if (e.key === "ArrowDown") {
      setActive(Math.min(activeIndex + 1, Math.max(entries.length - 1, 0)));
    } else if (e.key === "ArrowUp") {
      setActive(Math.max(activeIndex - 1, 0));
    } else if (e.key === "ArrowRight" && mode === "pick" && blank) {
      if (row?.nodeId && row.hasChildren && !expanded.has(row.nodeId)) toggle(row.nodeId, true);
    } else if (e.key === "ArrowLeft" && mode === "pick" && blank) {
      if (row?.nodeId && expanded.has(row.nodeId)) toggle(row.nodeId, false);
    } else return;
    // The dialog owns these keys while it is open; the window's shortcuts must not see them too.
    e.preventDefault();
    e.stopPropagation();
  };

  const blank = query.trim() === "";
  const rowOf = (entry: PaletteEntry, index: number) => {
    const isActive = index === activeIndex;
    const folderRow = entry.nodeId !== undefined && !entry.id.startsWith("pinned:");
    const indent = folderRow && (mode === "create" || blank) ? (entry.depth ?? 0) * INDENT_PX : 0;
    const chevron = mode === "pick" && blank && folderRow && entry.hasChildren === true;
    const isOpen = entry.nodeId !== undefined && expanded.has(entry.nodeId);
    return (
      <button
        key={entry.id}
        type="button"
        data-move-idx={index}
        data-move-id={entry.id}
        className={isActive ? "v2-move-row is-active" : "v2-move-row"}
        style={{ paddingLeft: 14 + indent }}
        onMouseEnter={() => setActive(index)}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          if (mode === "create") {
            setActive(index);
            input.current?.focus();
          } else choose(entry);
        }}
      >
        {chevron ? (
          <span
            role="button"
            tabIndex={-1}
            aria-label={isOpen ? t("gMmkA8") : t("h6Yz1z")}
            aria-expanded={isOpen}
            className={isOpen ? "v2-move-chevron is-open" : "v2-move-chevron"}
            onClick={(e) => {
              e.stopPropagation();
              toggle(entry.nodeId!);
            }}
          >
            <ChevronRight size={14} aria-hidden />
          </span>
        ) : (
          <entry.Icon size={15} aria-hidden className="v2-move-icon" />
        )}
        <span className="v2-move-text">
          <span className="v2-move-label">{entry.label}</span>
          <span className="v2-move-hint">{t(entry.hint)}</span>
        </span>
        {isActive && <kbd className="v2-kbd v2-move-key">{creating ? "…" : "↵"}</kbd>}
      </button>
    );
  };

  const sections: Array<{ title: string; rows: Array<[PaletteEntry, number]> }> = [];
  const indexed = entries.map((e, i) => [e, i] as [PaletteEntry, number]);
  if (mode === "create") sections.push({ title: t("5UuVsC"), rows: indexed });
  else {
    const hasPinned = indexed.some(([e]) => e.id.startsWith("pinned:"));
    sections.push({ title: t("EhsA94"), rows: indexed.filter(([e]) => e.id.startsWith("cat:")) });
    sections.push({ title: t("pRzCIA"), rows: indexed.filter(([e]) => e.id.startsWith("pinned:")) });
    sections.push({ title: hasPinned ? t("NLjNTL") : t("D32Vi6"), rows: indexed.filter(([e]) => e.id.startsWith("folder:")) });
    sections.push({ title: "", rows: indexed.filter(([e]) => e.id === "action:create") });
  }

  return (
    <div
      className="v2-move-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="v2-move-dialog" role="dialog" aria-label={t("UFsRo7")}>
        <div className="v2-move-header">
          <span className="v2-move-title">{t("24CV91")}</span>
          {threadSubject !== "" && <span className="v2-move-subject">"{threadSubject}"</span>}
        </div>
        <input
          ref={input}
          className="v2-move-input"
          value={query}
          placeholder={mode === "pick" ? t("h4Unz6") : t("FXXP8l")}
          onChange={(e) => {
            setQuery(e.target.value);
            setError(null);
            if (mode === "pick") setActive(0);
          }}
          onKeyDown={onKeyDown}
        />
        {error !== null && (
          <div className="v2-move-error" role="alert">
            {error}
          </div>
        )}
        <div ref={list} className="v2-move-list">
          {mode === "pick" && entries.length === 0 ? (
            <div className="v2-move-empty">{t("4o3vvY")}</div>
          ) : (
            sections
              .filter((s) => s.rows.length > 0)
              .map((s) => (
                <div key={s.title || "action"} className="v2-move-section">
                  {s.title !== "" && <div className="v2-move-section-title">{s.title}</div>}
                  {s.rows.map(([entry, index]) => rowOf(entry, index))}
                </div>
              ))
          )}
        </div>
        {mode === "create" ? (
          <div className="v2-move-footer">
            <button type="button" className="v2-move-create" disabled={creating} onClick={() => void create()}>
              {creating ? t("-v2aJj") : t("yC_fUD")}
            </button>
          </div>
        ) : (
          onCreateFolder && (
            <div className="v2-move-footer">
              <button type="button" className="v2-move-new" onClick={toCreate}>
                <FolderPlus size={14} aria-hidden />
                <span>{t("jOTT_9")}</span>
                <kbd className="v2-kbd">Ctrl+N</kbd>
              </button>
            </div>
          )
        )}
      </div>
    </div>
  );
}
