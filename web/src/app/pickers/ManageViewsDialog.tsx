import { Archive, ChevronRight, Clock, Folder, FolderPlus, Plus, Search, Send, Trash2, X, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useT, type MessageKey } from "../../locales";
import type { UserFolder, V2View } from "../list/useV2Views";
import type { CreateFolder } from "./MoveDialog";
import { swedish } from "./moveEntries";
import "./moveDialogs.css";

export interface ManageViewsDialogProps {
  open: boolean;
  addableReadyMade: V2View[];
  removableViews: V2View[];
  onToggleReadyMade(viewId: string): void;
  onAddFolder(folder: { id: string; name: string }): void;
  onAddFilter(name: string, query: string): void;
  onRemoveView(viewId: string): void;
  fetchFolders(): Promise<UserFolder[]>;
  onCreateFolder?: CreateFolder;
  onClose(): void;
}
export type AddViewDialogProps = ManageViewsDialogProps;

const READY_MADE: Record<string, { Icon: LucideIcon; description: MessageKey }> = {
  snoozed: { Icon: Clock, description: "-I2xi8" },
  sent: { Icon: Send, description: "gPJrbw" },
  archived: { Icon: Archive, description: "weKpy_" },
  trash: { Icon: Trash2, description: "w6nu_V" },
};

const SAMPLE_TERMS = ["is:unread", "from:namn", "has:attachment", "subject:rapport"];

type Page = "main" | "folders" | "filter";

/** Where the user adds and removes the main window's views: ready-made ones, folders and saved searches. */
export function ManageViewsDialog(props: ManageViewsDialogProps) {
  if (!props.open) return null;
  // Mounted afresh on each opening, so it starts on the overview.
  return <OpenDialog {...props} />;
}
export const AddViewDialog = ManageViewsDialog;

function OpenDialog(props: ManageViewsDialogProps) {
  const t = useT();
  const [page, setPage] = useState<Page>("main");
  const pageRef = useRef(page);
  pageRef.current = page;
  const close = useRef(props.onClose);
  close.current = props.onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (pageRef.current === "main") close.current();
      else setPage("main");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const back = () => setPage("main");
  return (
    <div className="v2-views-backdrop">
      <div className="v2-views-dialog" role="dialog" aria-label={t("Syxot9")}>
        {page === "main" && <MainPage {...props} onOpen={setPage} />}
        {page === "folders" && <FolderPage {...props} onBack={back} />}
        {page === "filter" && <FilterPage {...props} onBack={back} />}
      </div>
    </div>
  );
}

function Header({ title, onBack, onClose }: { title: string; onBack?: () => void; onClose?: () => void }) {
  const t = useT();
  return (
    <div className="v2-views-head">
      {onBack && (
        <button type="button" className="v2-views-icon-btn v2-views-back" title={t("ptauvs")} aria-label={t("ptauvs")} onClick={onBack}>
          <ChevronRight size={16} aria-hidden />
        </button>
      )}
      <span className="v2-views-title">{title}</span>
      {onClose && (
        <button type="button" className="v2-views-icon-btn" aria-label={t("bc0dE7")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div>
      <div className="v2-views-section-title">{title}</div>
      {children}
    </div>
  );
}

function MainPage(props: ManageViewsDialogProps & { onOpen(page: Page): void }) {
  const t = useT();
  const { removableViews, addableReadyMade } = props;
  return (
    <>
      <Header title={t("Syxot9")} onClose={props.onClose} />
      <div className="v2-views-body">
        {removableViews.length > 0 && (
          <Section title={t("R5htLb")}>
            {removableViews.map((view) => {
              const Icon = READY_MADE[view.id]?.Icon ?? Folder;
              return (
                <div key={view.id} className="v2-views-row v2-views-active-row" data-view-id={view.id}>
                  <Icon size={15} aria-hidden />
                  <span className="v2-views-name">{view.name}</span>
                  <button
                    type="button"
                    className="v2-views-icon-btn v2-views-remove"
                    title={t("nVGbjw")}
                    aria-label={`${t("nVGbjw")} ${view.name}`}
                    onClick={() => (view.kind === "optional" ? props.onToggleReadyMade(view.id) : props.onRemoveView(view.id))}
                  >
                    <X size={14} aria-hidden />
                  </button>
                </div>
              );
            })}
          </Section>
        )}
        {addableReadyMade.length > 0 && (
          <Section title={t("3aOc4Z")}>
            {addableReadyMade.map((view) => {
              const known = READY_MADE[view.id];
              const Icon = known?.Icon ?? Plus;
              return (
                <button key={view.id} type="button" className="v2-views-row" data-ready-made={view.id} onClick={() => props.onToggleReadyMade(view.id)}>
                  <Icon size={15} aria-hidden />
                  <span className="v2-views-text">
                    <span className="v2-views-name">{view.name}</span>
                    {known && <span className="v2-views-hint">{t(known.description)}</span>}
                  </span>
                  <Plus size={14} aria-hidden />
                </button>
              );
            })}
          </Section>
        )}
        <Section title={t("47VVhA")}>
          <button type="button" className="v2-views-row" onClick={() => props.onOpen("folders")}>
            <Folder size={15} aria-hidden />
            <span className="v2-views-text">
              <span className="v2-views-name">{t("uLUY0f")}</span>
              <span className="v2-views-hint">{t("W2LOer")}</span>
            </span>
            <ChevronRight size={14} aria-hidden />
          </button>
          <button type="button" className="v2-views-row" onClick={() => props.onOpen("filter")}>
            <Search size={15} aria-hidden />
            <span className="v2-views-text">
              <span className="v2-views-name">{t("SKY4nB")}</span>
              <span className="v2-views-hint">{t("pkl_Zp")}</span>
            </span>
            <ChevronRight size={14} aria-hidden />
          </button>
        </Section>
      </div>
    </>
  );
}

interface TreeRow {
  folder: UserFolder;
  depth: number;
  hasChildren: boolean;
}

/** The offered folders as a tree by Graph parent id, each level by name the Swedish way, expanded ones opened. */
function treeRows(offered: readonly UserFolder[], expanded: ReadonlySet<string>): TreeRow[] {
  const remote = new Set(offered.flatMap((f) => (f.remoteId ? [f.remoteId] : [])));
  const children = new Map<string | null, UserFolder[]>();
  for (const f of offered) {
    const parent = f.parentRemoteId && remote.has(f.parentRemoteId) && f.parentRemoteId !== f.remoteId ? f.parentRemoteId : null;
    children.set(parent, [...(children.get(parent) ?? []), f]);
  }
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    const level = [...(children.get(parent) ?? [])].sort((a, b) => swedish.compare(a.name, b.name));
    for (const folder of level) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      const below = folder.remoteId ? (children.get(folder.remoteId) ?? []) : [];
      rows.push({ folder, depth, hasChildren: below.length > 0 });
      if (folder.remoteId && expanded.has(folder.id)) walk(folder.remoteId, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

function FolderPage(props: ManageViewsDialogProps & { onBack(): void }) {
  const t = useT();
  const { fetchFolders, onCreateFolder, removableViews } = props;
  const [folders, setFolders] = useState<UserFolder[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [parent, setParent] = useState("");
  const [busy, setBusy] = useState(false);
  const searchField = useRef<HTMLInputElement>(null);
  const shown = useRef(true);

  const load = async () => {
    let loaded: UserFolder[] = [];
    try {
      loaded = await fetchFolders();
    } catch {
      loaded = [];
    }
    if (!shown.current) return;
    setFolders(loaded);
    setExpanded(new Set(loaded.map((f) => f.id)));
    setLoading(false);
  };

  useEffect(() => {
    shown.current = true;
    const frame = requestAnimationFrame(() => searchField.current?.focus());
    void load();
    return () => {
      shown.current = false;
      cancelAnimationFrame(frame);
    };
    // The page loads once each time it is entered.
  }, []);

  const withView = useMemo(
    () => new Set(removableViews.flatMap((v) => (v.kind === "folder" && v.labelId ? [v.labelId] : []))),
    [removableViews],
  );
  const offered = useMemo(() => folders.filter((f) => !withView.has(f.id)), [folders, withView]);
  const q = search.trim().toLocaleLowerCase();
  const hits = q === "" ? null : offered.filter((f) => f.name.toLocaleLowerCase().includes(q));
  const rows = hits === null ? treeRows(offered, expanded) : hits.map((folder) => ({ folder, depth: 0, hasChildren: false }));
  const parents = useMemo(
    () => folders.filter((f) => f.remoteId).sort((a, b) => swedish.compare(a.name, b.name)),
    [folders],
  );

  const pick = (folder: UserFolder) => {
    props.onAddFolder(folder);
    props.onBack();
  };

  const closeForm = () => {
    setFormOpen(false);
    setName("");
    setParent("");
  };

  const create = async () => {
    if (!onCreateFolder || name.trim() === "" || busy) return;
    setBusy(true);
    try {
      await onCreateFolder(name.trim(), parent === "" ? null : parent);
      await load();
      closeForm();
    } catch {
      // The form keeps what was typed, for another try.
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  let list: ReactNode;
  if (loading) list = <div className="v2-views-empty">{t("9JdPVx")}</div>;
  else if (hits !== null && hits.length === 0) list = <div className="v2-views-empty">{t("otuVFg")}</div>;
  else if (rows.length === 0) list = <div className="v2-views-empty">{t("Orrh4D")}</div>;
  else if (hits !== null) {
    list = rows.map(({ folder }) => (
      <button key={folder.id} type="button" className="v2-views-row" data-folder-id={folder.id} onClick={() => pick(folder)}>
        <Folder size={15} aria-hidden />
        <span className="v2-views-name">{folder.name}</span>
        <Plus size={14} aria-hidden />
      </button>
    ));
  } else {
    list = rows.map(({ folder, depth, hasChildren }) => {
      const isOpen = expanded.has(folder.id);
      return (
        <div key={folder.id} className="v2-views-tree-row" style={{ paddingLeft: 6 + depth * 15 }}>
          {hasChildren ? (
            <button
              type="button"
              className={isOpen ? "v2-views-toggle is-open" : "v2-views-toggle"}
              aria-label={t("OKej1K")}
              aria-expanded={isOpen}
              onClick={() =>
                setExpanded((now) => {
                  const next = new Set(now);
                  if (next.has(folder.id)) next.delete(folder.id);
                  else next.add(folder.id);
                  return next;
                })
              }
            >
              <ChevronRight size={13} aria-hidden />
            </button>
          ) : (
            <span className="v2-views-spacer" />
          )}
          <button type="button" className="v2-views-row" data-folder-id={folder.id} onClick={() => pick(folder)}>
            <Folder size={15} aria-hidden />
            <span className="v2-views-name">{folder.name}</span>
            <Plus size={14} aria-hidden />
          </button>
        </div>
      );
    });
  }

  return (
    <>
      <Header title={t("Nfk9Gf")} onBack={props.onBack} onClose={props.onClose} />
      <input
        ref={searchField}
        className="v2-views-search"
        value={search}
        placeholder={t("KgNqjF")}
        onChange={(e) => setSearch(e.target.value)}
      />
      {onCreateFolder &&
        (formOpen ? (
          <div className="v2-views-form">
            <input
              autoFocus
              className="v2-views-field"
              value={name}
              placeholder={t("HegVqw")}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void create();
                else if (e.key === "Escape") {
                  // Escape here closes the form only, not the page.
                  e.nativeEvent.stopImmediatePropagation();
                  e.stopPropagation();
                  closeForm();
                }
              }}
            />
            <select className="v2-views-field" value={parent} aria-label={t("BUjJ1e")} onChange={(e) => setParent(e.target.value)}>
              <option value="">{t("BUjJ1e")}</option>
              {parents.map((f) => (
                <option key={f.id} value={f.remoteId ?? ""}>
                  {f.name}
                </option>
              ))}
            </select>
            <div className="v2-views-buttons">
              <button type="button" className="v2-views-primary" disabled={busy || name.trim() === ""} onClick={() => void create()}>
                {busy ? t("-v2aJj") : t("re2GDN")}
              </button>
              <button type="button" className="v2-views-secondary" onClick={closeForm}>
                {t("enrwCa")}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="v2-views-new" onClick={() => setFormOpen(true)}>
            <FolderPlus size={15} aria-hidden />
            <span>{t("hWlQh8")}</span>
          </button>
        ))}
      <div className="v2-views-body">{list}</div>
    </>
  );
}

function FilterPage(props: ManageViewsDialogProps & { onBack(): void }) {
  const t = useT();
  const [name, setName] = useState("");
  const [query, setQuery] = useState("");
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => nameField.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  const ready = name.trim() !== "" && query.trim() !== "";
  const add = () => {
    if (!ready) return;
    props.onAddFilter(name.trim(), query.trim());
    props.onBack();
  };
  const onEnter = (e: ReactKeyboardEvent) => {
    if (e.key === "Enter") add();
  };
  return (
    <>
      <Header title={t("7_o-dL")} onBack={props.onBack} onClose={props.onClose} />
      <div className="v2-views-form">
        <label className="v2-views-label" htmlFor="v2-views-filter-name">
          {t("FX-Q1F")}
        </label>
        <input
          id="v2-views-filter-name"
          ref={nameField}
          className="v2-views-field"
          value={name}
          placeholder={t("kysOei")}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={onEnter}
        />
        <label className="v2-views-label" htmlFor="v2-views-filter-query">
          {t("O8e4Ke")}
        </label>
        <input
          id="v2-views-filter-query"
          className="v2-views-field is-mono"
          value={query}
          placeholder="is:unread, from:boss, has:attachment"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onEnter}
        />
        <div className="v2-views-samples">
          {SAMPLE_TERMS.map((term) => (
            <code key={term}>{term}</code>
          ))}
        </div>
        <div className="v2-views-buttons">
          <button type="button" className="v2-views-primary" disabled={!ready} onClick={add}>
            {t("47VVhA")}
          </button>
        </div>
      </div>
    </>
  );
}
