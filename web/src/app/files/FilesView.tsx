/**
 * The Files view: every listed file as a grid of thumbnails or a list, under date headers, with
 * filters by kind, direction, account, sender and text; a details pane with a large preview and
 * the file's versions; a context menu; and the keyboard throughout.
 */
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  File as FileIcon,
  FileSpreadsheet,
  FileText,
  Folder,
  Image as ImageIcon,
  LayoutGrid,
  List as ListIcon,
  LoaderCircle,
  MonitorPlay,
  Search,
  X,
  type LucideIcon,
} from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DragEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { useT, type MessageKey } from "../../locales";
import { ATTACHMENT_DRAG_TYPE, type AttachmentDragPayload } from "../compose/composeRecords";
import { cachedDateFormat, currentLocale } from "../shared/locale";
import { fetchFileBytes, needsOpenConfirmation, openFileExternally, saveFileAs } from "./fileBytes";
import {
  groupFilesByName,
  isMailFilesStale,
  loadMailFiles,
  loadTaskFiles,
  type FileCategory,
  type FileGroup,
  type FileRecord,
} from "./fileRecords";
import {
  applyEntry,
  bucketLabel,
  buildRows,
  CATEGORY_ORDER,
  combineFiles,
  dateBucket,
  DIRECTION_ORDER,
  filterFiles,
  formatFileSizeShort,
  gridColumns,
  isFiltered,
  moveInList,
  NO_FILTERS,
  rowDensity,
  senderFirstName,
  sidebarEntries,
  type CategoryFilter,
  type DirectionFilter,
  type FileFilters,
  type FileRow as FileRowModel,
  type ListKey,
  type RowDensity,
} from "./filesViewModel";
import { canHaveThumbnail, getFileThumbnail, knownThumbnail, subscribeThumbnails } from "./fileThumbs";
import { renderPdfFirstPage } from "./pdfPages";

export interface FilesViewProps {
  accounts: { id: string; email: string; displayName: string | null }[];
  onOpenThread(accountId: string, threadId: string): void;
  onOpenTask(taskId: string): void;
  onClose(): void;
}

const MODE_KEY = "v2-files-mode";
const HEADER_ESTIMATE = 40;
const GRID_ROW_ESTIMATE = 168;
const LIST_ROW_ESTIMATE = 48;
const OVERSCAN = 6;
/** A file without a local copy is downloaded for the preview only once the user stays on it. */
export const PREVIEW_DOWNLOAD_DELAY_MS = 250;
const PREVIEW_WIDTH = 720;
/** How long a first "Open" of a file that can run programs waits for the confirming second. */
export const OPEN_ARMED_MS = 4000;
const MENU_WIDTH = 210;
const MENU_HEIGHT = 170;
/**
 * A tile asks for its thumbnail only once it has stayed this long: a fling mounts and drops
 * thousands of tiles, and each early ask would be a database read for a tile long gone.
 */
export const THUMB_ASK_DELAY_MS = 120;

/**
 * The tiles' deferred asks, due times by ask, under one timer: a timer set and cleared for each of
 * the hundreds of tiles a fling mounts and drops every frame costs more than a look-up in a map.
 */
const dueAsks = new Map<() => void, number>();
let askTimer: ReturnType<typeof setTimeout> | undefined;
let askTimerDue = Infinity;

function runDueAsks(): void {
  askTimer = undefined;
  askTimerDue = Infinity;
  const now = performance.now();
  let next = Infinity;
  for (const [ask, due] of dueAsks) {
    if (due <= now) {
      dueAsks.delete(ask);
      ask();
    } else next = Math.min(next, due);
  }
  if (next !== Infinity) scheduleAsks(next, now);
}

function scheduleAsks(due: number, now: number): void {
  if (due >= askTimerDue) return;
  clearTimeout(askTimer);
  askTimerDue = due;
  askTimer = setTimeout(runDueAsks, Math.max(0, due - now));
}

/** Runs `ask` once `delayMs` have passed, unless the returned cancel comes first. */
function askLater(ask: () => void, delayMs: number): () => void {
  const now = performance.now();
  dueAsks.set(ask, now + delayMs);
  scheduleAsks(now + delayMs, now);
  return () => void dueAsks.delete(ask);
}

type Mode = "grid" | "list";

interface CategoryLook {
  label: MessageKey;
  icon: LucideIcon;
}

/** Labels and icons of the kinds; their colours live in the style sheet, one pair per theme. */
export const CATEGORY_LOOKS: Readonly<Record<CategoryFilter, CategoryLook>> = {
  all: { label: "dWWZF7", icon: Folder },
  document: { label: "kWmJT6", icon: FileText },
  spreadsheet: { label: "fWUrs1", icon: FileSpreadsheet },
  presentation: { label: "PVt4gn", icon: MonitorPlay },
  image: { label: "ineZRE", icon: ImageIcon },
  other: { label: "v9q5eg", icon: FileIcon },
};

/**
 * The kinds' icons as mask images (CSS variables on the view's root), drawn from hidden copies of
 * the same icons. A grid shows hundreds of them while it scrolls: as inline SVG each one is a
 * small tree to build, lay out and raster again, and an SVG mask runs a document of its own for
 * every box it paints; a bitmap mask is one box over an image decoded once.
 */
const glyphMasks = new Map<FileCategory, string>();
const FILE_CATEGORIES: readonly FileCategory[] = ["document", "spreadsheet", "presentation", "image", "other"];
/** The bitmap's side: the largest glyph (48 px, the preview's) at twice the pixels. */
const GLYPH_BITMAP_PX = 96;

async function glyphBitmap(svgUrl: string): Promise<string> {
  const image = new Image(GLYPH_BITMAP_PX, GLYPH_BITMAP_PX);
  image.src = svgUrl;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = GLYPH_BITMAP_PX;
  canvas.height = GLYPH_BITMAP_PX;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("canvas unavailable");
  context.drawImage(image, 0, 0, GLYPH_BITMAP_PX, GLYPH_BITMAP_PX);
  return canvas.toDataURL("image/png");
}

function GlyphSources() {
  const holder = useRef<HTMLDivElement>(null);
  // Before the first paint, so that no tile is ever drawn without its icon: the vector form at
  // once, the bitmap as soon as it is drawn (once per window).
  useLayoutEffect(() => {
    const root = holder.current?.closest<HTMLElement>(".v2-files");
    if (!root || !holder.current) return;
    let alive = true;
    for (const svg of holder.current.querySelectorAll<SVGSVGElement>("svg[data-glyph]")) {
      const category = svg.dataset.glyph as FileCategory;
      const set = (url: string) => root.style.setProperty(`--v2-files-glyph-${category}`, `url("${url}")`);
      const known = glyphMasks.get(category);
      if (known !== undefined) {
        set(known);
        continue;
      }
      const vector = `data:image/svg+xml,${encodeURIComponent(new XMLSerializer().serializeToString(svg))}`;
      set(vector);
      glyphBitmap(vector).then(
        (bitmap) => {
          glyphMasks.set(category, bitmap);
          if (alive) set(bitmap);
        },
        // The vector form stays: slower to paint, the same to look at.
        () => undefined,
      );
    }
    return () => {
      alive = false;
    };
  }, []);
  return (
    <div ref={holder} hidden>
      {FILE_CATEGORIES.map((c) => {
        const Icon = CATEGORY_LOOKS[c].icon;
        return <Icon key={c} data-glyph={c} size={GLYPH_BITMAP_PX} color="#000" aria-hidden />;
      })}
    </div>
  );
}

/** A kind's icon, in the colour of the box it sits in; its size is the box's (the style sheet's). */
function CategoryGlyph({ category }: { category: FileCategory }) {
  return <span className="v2-files-glyph" data-glyph={category} aria-hidden />;
}

const DIRECTION_LABELS: Readonly<Record<DirectionFilter, MessageKey>> = { all: "EQSFc2", in: "CaO0hv", out: "NbWknQ", tasks: "frame.section.tasks.name" };

function readMode(): Mode {
  try {
    return localStorage.getItem(MODE_KEY) === "list" ? "list" : "grid";
  } catch {
    return "grid";
  }
}

function writeMode(mode: Mode): void {
  try {
    localStorage.setItem(MODE_KEY, mode);
  } catch {
    // The mode is a convenience: a full or blocked storage only forgets it.
  }
}

function locale(): string {
  return currentLocale() || "sv";
}

const shortDate = (ms: number) => cachedDateFormat(locale(), { day: "numeric", month: "short" }).format(new Date(ms));
const dayMonthYear = (ms: number) => cachedDateFormat(locale(), { day: "numeric", month: "short", year: "numeric" }).format(new Date(ms));
const fullDate = (ms: number) =>
  cachedDateFormat(locale(), { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(new Date(ms));

export function fileDragPayload(record: FileRecord): AttachmentDragPayload {
  return {
    accountId: record.accountId,
    messageId: record.messageId,
    attachmentDbId: record.attachmentId,
    providerAttachmentId: record.providerAttachmentId,
    filename: record.filename,
    mimeType: record.mimeType,
    size: record.size,
    ...(record.source === "task" ? { source: "task" } : {}),
  };
}

function isTyping(target: EventTarget | null): boolean {
  const el = target instanceof HTMLElement ? target : null;
  if (!el) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

function CategoryChip({ category }: { category: FileCategory }) {
  return (
    <span className="v2-files-chip" data-category={category}>
      <CategoryGlyph category={category} />
    </span>
  );
}

/** Only for a file of two versions or more: the callers leave it out otherwise, a component fewer per tile. */
function VersionsPill({ count, onOpen }: { count: number; onOpen: () => void }) {
  const t = useT();
  return (
    <button
      type="button"
      className="v2-files-versions"
      title={t("files.versions.title", { count })}
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
    >
      ×{count}
    </button>
  );
}

interface ItemHandlers {
  select(group: FileGroup): void;
  open(record: FileRecord): void;
  menu(group: FileGroup, x: number, y: number): void;
}

function itemProps(group: FileGroup, handlers: ItemHandlers) {
  return {
    draggable: true,
    onClick: () => handlers.select(group),
    onDoubleClick: () => handlers.open(group.latest),
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      handlers.menu(group, e.clientX, e.clientY);
    },
    onDragStart: (e: DragEvent) => {
      e.dataTransfer.setData(ATTACHMENT_DRAG_TYPE, JSON.stringify(fileDragPayload(group.latest)));
      e.dataTransfer.effectAllowed = "copy";
    },
  };
}

const FileTile = memo(function FileTile({ group, selected, handlers }: { group: FileGroup; selected: boolean; handlers: ItemHandlers }) {
  const record = group.latest;
  const [thumb, setThumb] = useState<string | null>(() => knownThumbnail(record.attachmentId) ?? null);
  useEffect(() => {
    // Nothing to ask or wait for: most kinds never get a picture.
    if (!canHaveThumbnail(record)) return;
    let alive = true;
    // The grid never downloads: it shows what is stored or cached, and the preview fills the rest.
    const cancelAsk = askLater(() => {
      getFileThumbnail(record, false)
        .then((url) => alive && url !== null && setThumb(url))
        .catch(() => undefined);
    }, knownThumbnail(record.attachmentId) === undefined ? THUMB_ASK_DELAY_MS : 0);
    const unsubscribe = subscribeThumbnails((id, url) => id === record.attachmentId && setThumb(url));
    return () => {
      alive = false;
      cancelAsk();
      unsubscribe();
    };
  }, [record]);
  return (
    <div className={`v2-files-tile${selected ? " is-selected" : ""}`} data-key={group.key} aria-selected={selected} role="option" {...itemProps(group, handlers)}>
      <div className="v2-files-thumb" data-category={thumb ? undefined : record.category}>
        {thumb ? <img src={thumb} alt="" draggable={false} /> : <CategoryGlyph category={record.category} />}
        {group.occurrences.length > 1 && <VersionsPill count={group.occurrences.length} onOpen={() => handlers.select(group)} />}
      </div>
      <div className="v2-files-tile-name" title={record.filename}>
        {record.filename}
      </div>
      <div className="v2-files-tile-meta">
        {[formatFileSizeShort(record.size), senderFirstName(record), shortDate(record.date)].filter((s) => s !== "").join(" · ")}
      </div>
    </div>
  );
});

const FileListRow = memo(function FileListRow({ group, selected, density, handlers }: { group: FileGroup; selected: boolean; density: RowDensity; handlers: ItemHandlers }) {
  const record = group.latest;
  return (
    <div className={`v2-files-row${selected ? " is-selected" : ""}`} data-key={group.key} aria-selected={selected} role="option" {...itemProps(group, handlers)}>
      <CategoryChip category={record.category} />
      <span className="v2-files-row-name" title={record.filename}>
        <span className="v2-files-row-text">{record.filename}</span>
        {group.occurrences.length > 1 && <VersionsPill count={group.occurrences.length} onOpen={() => handlers.select(group)} />}
      </span>
      {density === "full" && (
        <>
          <span className="v2-files-row-sender">{record.fromName || record.fromAddress || ""}</span>
          <span className="v2-files-row-size">{formatFileSizeShort(record.size)}</span>
        </>
      )}
      {density !== "minimal" && <span className="v2-files-row-date">{shortDate(record.date)}</span>}
    </div>
  );
});

type PreviewState = { kind: "loading" } | { kind: "image" | "pdf"; url: string } | { kind: "failed" };

export function FilePreview({ record }: { record: FileRecord }) {
  const t = useT();
  const visual = record.category === "image" || record.mimeType === "application/pdf";
  const [state, setState] = useState<PreviewState>({ kind: "loading" });
  useEffect(() => {
    if (!visual) return;
    let alive = true;
    let objectUrl: string | null = null;
    void (async () => {
      try {
        if (!record.localPath) {
          await new Promise((resolve) => setTimeout(resolve, PREVIEW_DOWNLOAD_DELAY_MS));
          if (!alive) return;
        }
        const bytes = await fetchFileBytes(record);
        if (!alive) return;
        if (record.category === "image") {
          objectUrl = URL.createObjectURL(new Blob([bytes.slice()], { type: record.mimeType || "image/*" }));
          setState({ kind: "image", url: objectUrl });
        } else {
          const url = await renderPdfFirstPage(bytes, PREVIEW_WIDTH);
          if (!alive) return;
          setState({ kind: "pdf", url });
        }
        // The bytes are here now: the grid gets its thumbnail from them.
        void getFileThumbnail(record, true).catch(() => undefined);
      } catch (error) {
        console.warn("[files] preview failed:", errorMessage(error));
        if (alive) setState({ kind: "failed" });
      }
    })();
    return () => {
      alive = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [record, visual]);

  if (!visual) {
    return (
      <div className="v2-files-preview v2-files-preview-icon" data-category={record.category}>
        <CategoryGlyph category={record.category} />
      </div>
    );
  }
  return (
    <div className="v2-files-preview" data-state={state.kind}>
      {state.kind === "loading" && <LoaderCircle className="v2-files-spinner" size={24} aria-hidden />}
      {(state.kind === "image" || state.kind === "pdf") && <img src={state.url} alt={record.filename} draggable={false} />}
      {state.kind === "failed" && <span className="v2-files-muted">{t("3j024v")}</span>}
    </div>
  );
}

interface DetailsProps {
  group: FileGroup;
  onClose(): void;
  actions: FileActions;
  onSender(address: string, label: string): void;
  armed: string | null;
}

interface FileActions {
  open(record: FileRecord): void;
  save(record: FileRecord): void;
  show(record: FileRecord): void;
}

function ShowButton({ record, actions }: { record: FileRecord; actions: FileActions }) {
  const t = useT();
  return (
    <button type="button" className="v2-btn v2-btn-outline" onClick={() => actions.show(record)}>
      {record.source === "task" ? t("mgsBQe") : t("PJmuUp")}
    </button>
  );
}

function OpenButton({ record, actions, armed, primary }: { record: FileRecord; actions: FileActions; armed: string | null; primary?: boolean }) {
  const t = useT();
  const confirm = armed === record.attachmentId;
  return (
    <button type="button" className={`v2-btn ${primary ? "v2-btn-accent" : "v2-btn-outline"}${confirm ? " is-armed" : ""}`} onClick={() => actions.open(record)}>
      {confirm ? t("Y41osn") : t("LoDMK0")}
    </button>
  );
}

function DetailsPane({ group, onClose, actions, onSender, armed }: DetailsProps) {
  const t = useT();
  const record = group.latest;
  const senderLabel = record.fromName || record.fromAddress || "";
  return (
    <aside className="v2-files-details" aria-label={record.filename}>
      <div className="v2-files-details-title">
        <span title={record.filename}>{record.filename}</span>
        <button type="button" className="v2-files-icon-btn" aria-label={t("frame.window.close.name")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="v2-files-details-body">
        <FilePreview key={record.attachmentId} record={record} />
        <div className="v2-files-details-actions">
          <OpenButton record={record} actions={actions} armed={armed} primary />
          <button type="button" className="v2-btn v2-btn-outline" onClick={() => actions.save(record)}>
            {t("-gpmSe")}
          </button>
          <ShowButton record={record} actions={actions} />
        </div>
        <dl className="v2-files-facts">
          {senderLabel !== "" && (
            <>
              <dt>{t("8aIhiP")}</dt>
              <dd>
                <button
                  type="button"
                  className="v2-files-link"
                  title={t("67n8aY")}
                  onClick={() => record.fromAddress && onSender(record.fromAddress.toLowerCase(), record.fromName || record.fromAddress)}
                >
                  {senderLabel}
                </button>
              </dd>
            </>
          )}
          {record.source === "task" && record.taskTitle && (
            <>
              <dt>{t("bVqTXX")}</dt>
              <dd>
                <button type="button" className="v2-files-link" onClick={() => actions.show(record)}>
                  {record.taskTitle}
                </button>
              </dd>
            </>
          )}
          <dt>{t("F4gX8r")}</dt>
          <dd>{fullDate(record.date)}</dd>
          <dt>{t("CUwBlM")}</dt>
          <dd>{formatFileSizeShort(record.size)}</dd>
        </dl>
        {group.occurrences.length > 1 && (
          <section className="v2-files-versions-list">
            <h3>
              {t("6JLZ8m", { 0: group.occurrences.length })} · {t("6otDWs")}
            </h3>
            {group.occurrences.map((o, i) => (
              <div key={o.attachmentId} className={`v2-files-version${i === 0 ? " is-latest" : ""}`}>
                <div className="v2-files-version-text">
                  <span>{o.fromName || o.fromAddress || ""}</span>
                  <span className="v2-files-muted">
                    {dayMonthYear(o.date)} · {formatFileSizeShort(o.size)}
                  </span>
                </div>
                <OpenButton record={o} actions={actions} armed={armed} />
                <ShowButton record={o} actions={actions} />
              </div>
            ))}
          </section>
        )}
      </div>
    </aside>
  );
}

interface MenuState {
  x: number;
  y: number;
  group: FileGroup;
}

function ContextMenu({ menu, onClose, actions, onVersions }: { menu: MenuState; onClose(): void; actions: FileActions; onVersions(group: FileGroup): void }) {
  const t = useT();
  const record = menu.group.latest;
  const left = Math.min(menu.x, window.innerWidth - MENU_WIDTH);
  const top = Math.min(menu.y, window.innerHeight - MENU_HEIGHT);
  const item = (label: string, act: () => void) => (
    <button
      type="button"
      role="menuitem"
      className="v2-menu-item"
      onClick={() => {
        onClose();
        act();
      }}
    >
      {label}
    </button>
  );
  return (
    <>
      <div
        className="v2-files-menu-layer"
        onClick={onClose}
        onContextMenu={(e) => {
          e.preventDefault();
          onClose();
        }}
      />
      <div className="v2-files-menu" role="menu" style={{ left, top }}>
        {item(t("LoDMK0"), () => actions.open(record))}
        {item(t("-gpmSe"), () => actions.save(record))}
        {item(record.source === "task" ? t("mgsBQe") : t("PJmuUp"), () => actions.show(record))}
        {menu.group.occurrences.length > 1 && item(t("y8iayT"), () => onVersions(menu.group))}
      </div>
    </>
  );
}

type Zone = "list" | "menu";

export function FilesView({ accounts, onOpenThread, onOpenTask, onClose }: FilesViewProps) {
  const t = useT();
  const [mailFiles, setMailFiles] = useState<FileRecord[] | null>(null);
  const [taskFiles, setTaskFiles] = useState<FileRecord[]>([]);
  const [partial, setPartial] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [filters, setFilters] = useState<FileFilters>(NO_FILTERS);
  const [senderLabel, setSenderLabel] = useState("");
  const [mode, setModeState] = useState<Mode>(readMode);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [details, setDetails] = useState<FileGroup | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [zone, setZone] = useState<Zone>("list");
  const [cursor, setCursor] = useState(0);
  const [columns, setColumns] = useState(5);
  const [width, setWidth] = useState(1000);
  const [armed, setArmed] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Loading: the cached list at once, then a fresh one when a sync ran since; task files twice.
  useEffect(() => {
    let alive = true;
    setLoadFailed(false);
    const failed = (error: unknown) => {
      console.warn("[files] mail files could not be loaded:", error);
      if (alive) setLoadFailed(true);
    };
    const stale = isMailFilesStale();
    loadMailFiles({
      onPartial: (page) => {
        if (!alive) return;
        setMailFiles(page);
        setPartial(true);
      },
    }).then((list) => {
      if (!alive) return;
      setMailFiles(list);
      setPartial(false);
    }, failed);
    if (stale) {
      loadMailFiles({ refresh: true }).then((list) => {
        if (!alive) return;
        setMailFiles(list);
        setPartial(false);
      }, failed);
    }
    void loadTaskFiles()
      .then((list) => {
        if (alive) setTaskFiles(list);
        return loadTaskFiles({ refresh: true });
      })
      .then((list) => alive && setTaskFiles(list));
    return () => {
      alive = false;
    };
  }, [attempt]);

  useEffect(() => () => clearTimeout(armTimer.current), []);

  const setMode = useCallback((next: Mode) => {
    setModeState(next);
    writeMode(next);
  }, []);

  const ownAddresses = useMemo(() => new Set(accounts.map((a) => a.email.toLowerCase())), [accounts]);
  const accountIds = useMemo(() => accounts.map((a) => a.id), [accounts]);
  const entries = useMemo(() => sidebarEntries(accountIds), [accountIds]);
  const combined = useMemo(() => combineFiles(mailFiles, taskFiles), [mailFiles, taskFiles]);
  const groups = useMemo(() => (combined ? groupFilesByName(filterFiles(combined, filters, ownAddresses)) : []), [combined, filters, ownAddresses]);
  const grid = mode === "grid";
  const rows = useMemo(() => {
    const now = new Date();
    const labels = { today: t("Ku5HCo"), yesterday: t("H9OUDF"), week: t("MNChv8"), month: t("OfYCNl") };
    const months = new Map<string, string>();
    return buildRows(groups, grid ? columns : 1, (group) => {
      const bucket = dateBucket(group.latest.date, now);
      if (typeof bucket === "string") return labels[bucket];
      const key = `${bucket.year}-${bucket.month}`;
      let label = months.get(key);
      if (label === undefined) {
        label = bucketLabel(bucket, labels, locale());
        months.set(key, label);
      }
      return label;
    });
  }, [groups, grid, columns, t]);
  const density = rowDensity(width);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => (rows[i]?.kind === "header" ? HEADER_ESTIMATE : grid ? GRID_ROW_ESTIMATE : LIST_ROW_ESTIMATE),
    getItemKey: (i) => rows[i]?.key ?? i,
    overscan: OVERSCAN,
  });

  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const measure = () => {
      const w = el.clientWidth;
      if (w <= 0) return;
      setWidth(w);
      setColumns(gridColumns(w));
    };
    measure();
    // Every web view has it; a page without it keeps the width it was first measured at.
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [mailFiles === null]);

  const toastError = useCallback((title: MessageKey, error: unknown) => {
    toastHub.push({ kind: "error", title: t(title), body: errorMessage(error) });
  }, [t]);

  const actions: FileActions = useMemo(
    () => ({
      open(record) {
        // A file that can run programs opens only on a second, deliberate action.
        const confirmed = needsOpenConfirmation(record) && armed === record.attachmentId;
        if (needsOpenConfirmation(record) && !confirmed) {
          setArmed(record.attachmentId);
          clearTimeout(armTimer.current);
          armTimer.current = setTimeout(() => setArmed(null), OPEN_ARMED_MS);
          toastHub.push({ kind: "info", title: t("files.runnable.title"), body: t("files.runnable.body") });
          return;
        }
        setArmed(null);
        openFileExternally(record, { confirmed }).catch((error: unknown) => toastError("uTGP_T", error));
      },
      save(record) {
        saveFileAs(record, t("dWWZF7")).then(
          (saved) => {
            if (saved) toastHub.push({ kind: "info", title: t("eukrEm"), body: "", durationMs: 3000 });
          },
          (error: unknown) => toastError("-hpq9y", error),
        );
      },
      show(record) {
        if (record.source === "task") {
          if (record.taskId) onOpenTask(record.taskId);
        } else onOpenThread(record.accountId, record.threadId);
      },
    }),
    [armed, onOpenTask, onOpenThread, t, toastError],
  );

  const selectGroup = useCallback((group: FileGroup) => {
    setSelectedKey(group.key);
    setDetails(group);
    setZone("list");
  }, []);

  const handlers: ItemHandlers = useMemo(
    () => ({
      select: selectGroup,
      open: (record) => actions.open(record),
      menu(group, x, y) {
        setSelectedKey(group.key);
        setMenu({ x, y, group });
        setZone("list");
      },
    }),
    [actions, selectGroup],
  );

  const applySidebar = useCallback(
    (entry: string) => {
      setFilters((f) => applyEntry(f, entry));
      setZone("menu");
      setCursor(Math.max(0, entries.indexOf(entry)));
    },
    [entries],
  );

  const activeEntries = useMemo(
    () => new Set([`cat:${filters.category}`, `dir:${filters.direction}`, `acc:${filters.account ?? ""}`]),
    [filters],
  );

  // The keyboard: latest state through a ref, so the window listeners are installed once.
  const keyState = useRef({ menu, details, zone, cursor, entries, groups, selectedKey, columns, grid, filters, onClose, applySidebar });
  keyState.current = { menu, details, zone, cursor, entries, groups, selectedKey, columns, grid, filters, onClose, applySidebar };

  const selectAt = useCallback(
    (index: number) => {
      const s = keyState.current;
      const group = s.groups[index];
      if (!group) return;
      setSelectedKey(group.key);
      if (s.details) setDetails(group);
      const rowIndex = rows.findIndex((r) => r.kind === "groups" && index >= r.first && index < r.first + r.groups.length);
      if (rowIndex >= 0) virtualizer.scrollToIndex(rowIndex, { align: "auto" });
    },
    [rows, virtualizer],
  );
  const selectAtRef = useRef(selectAt);
  selectAtRef.current = selectAt;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if (e.key === "Escape") {
        if (s.menu) setMenu(null);
        else if (s.details) setDetails(null);
        else s.onClose();
        e.preventDefault();
        return;
      }
      if (isTyping(e.target) || s.menu || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === "s" || e.key === "S") {
        e.preventDefault();
        searchRef.current?.focus();
        return;
      }
      // j and k step as the mail list's do: down and up.
      const key = e.key === "j" ? "ArrowDown" : e.key === "k" ? "ArrowUp" : e.key;
      if (!["ArrowDown", "ArrowUp", "ArrowLeft", "ArrowRight", "Enter", " "].includes(key)) return;
      e.preventDefault();
      if (s.zone === "menu") {
        if (key === "ArrowDown") setCursor(Math.min(s.entries.length - 1, s.cursor + 1));
        else if (key === "ArrowUp") setCursor(Math.max(0, s.cursor - 1));
        else if (key === "ArrowRight") {
          setZone("list");
          if (s.selectedKey === null && s.groups.length > 0) selectAtRef.current(0);
        } else if (key === "Enter" || key === " ") {
          const entry = s.entries[s.cursor];
          if (entry) s.applySidebar(entry);
        }
        return;
      }
      const index = s.groups.findIndex((g) => g.key === s.selectedKey);
      if (key === "Enter") {
        if (index >= 0) setDetails(s.groups[index]!);
        return;
      }
      if (key === " ") return;
      const next = moveInList(key as ListKey, index, s.groups.length, s.columns, s.grid);
      if (next === "menu") {
        setZone("menu");
        setCursor(Math.max(0, s.entries.indexOf(`cat:${s.filters.category}`)));
      } else if (next !== null) selectAtRef.current(next);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const sidebarItem = (entry: string, label: string, icon?: LucideIcon, title?: string) => {
    const Icon = icon;
    const index = entries.indexOf(entry);
    const classes = ["v2-files-side-item"];
    if (activeEntries.has(entry)) classes.push("is-active");
    if (zone === "menu" && cursor === index) classes.push("is-cursor");
    return (
      <button key={entry} type="button" className={classes.join(" ")} data-entry={entry} title={title} onClick={() => applySidebar(entry)}>
        {Icon && <Icon size={15} aria-hidden />}
        <span>{label}</span>
      </button>
    );
  };

  const renderRow = (row: FileRowModel) => {
    if (row.kind === "header") return <div className="v2-files-bucket">{row.label}</div>;
    if (grid) {
      return (
        <div className="v2-files-grid-row">
          {row.groups.map((g) => (
            <FileTile key={g.key} group={g} selected={g.key === selectedKey} handlers={handlers} />
          ))}
        </div>
      );
    }
    const g = row.groups[0]!;
    return <FileListRow group={g} selected={g.key === selectedKey} density={density} handlers={handlers} />;
  };

  let body;
  if (mailFiles === null) {
    body = loadFailed ? (
      <div className="v2-files-state" role="alert">
        <span>{t("files.loadFailed")}</span>
        <button type="button" className="v2-btn v2-btn-outline" onClick={() => setAttempt((n) => n + 1)}>
          {t("eBkt43")}
        </button>
      </div>
    ) : (
      <div className="v2-files-state">
        <LoaderCircle className="v2-files-spinner" size={20} aria-hidden />
        <span>{t("oByTBB")}</span>
      </div>
    );
  } else if (rows.length === 0) {
    body = <div className="v2-files-state">{isFiltered(filters) ? t("0kc20y") : t("HGUUqu")}</div>;
  }

  const paneStyle: CSSProperties = { width: "min(380px, 46vw)" };
  return (
    <div className="v2-files" data-mode={mode}>
      <GlyphSources />
      <header className="v2-files-header">
        <Folder size={18} aria-hidden />
        <h2 className="v2-files-title">{t("frame.section.files.name")}</h2>
        <span className="v2-files-count">{t("IvM2Gy", { totalFiles: groups.length })}</span>
        {partial && <LoaderCircle className="v2-files-spinner" size={14} aria-hidden />}
        <label className="v2-files-search">
          <Search size={14} aria-hidden />
          <input
            ref={searchRef}
            type="text"
            value={filters.search}
            placeholder={t("_5ncC9")}
            aria-label={t("_5ncC9")}
            onChange={(e) => setFilters((f) => ({ ...f, search: e.target.value }))}
          />
          {filters.search !== "" && (
            <button type="button" className="v2-files-icon-btn" aria-label={t("frame.window.close.name")} onClick={() => setFilters((f) => ({ ...f, search: "" }))}>
              <X size={12} aria-hidden />
            </button>
          )}
        </label>
        {filters.sender !== null && (
          <span className="v2-files-sender-chip">
            {senderLabel}
            <button type="button" className="v2-files-icon-btn" aria-label={t("PclLO5")} onClick={() => setFilters((f) => ({ ...f, sender: null }))}>
              <X size={12} aria-hidden />
            </button>
          </span>
        )}
        <span className="v2-files-spacer" />
        <button type="button" className={`v2-files-mode${grid ? " is-active" : ""}`} aria-pressed={grid} onClick={() => setMode("grid")}>
          <LayoutGrid size={14} aria-hidden />
          {t("qjR9IF")}
        </button>
        <button type="button" className={`v2-files-mode${!grid ? " is-active" : ""}`} aria-pressed={!grid} onClick={() => setMode("list")}>
          <ListIcon size={14} aria-hidden />
          {t("zqAbic")}
        </button>
      </header>
      <div className="v2-files-main">
        <nav className="v2-files-sidebar">
          {CATEGORY_ORDER.map((c) => sidebarItem(`cat:${c}`, t(CATEGORY_LOOKS[c].label), CATEGORY_LOOKS[c].icon))}
          <hr />
          {DIRECTION_ORDER.map((d) => sidebarItem(`dir:${d}`, t(DIRECTION_LABELS[d])))}
          {accounts.length > 1 && (
            <>
              <hr />
              {sidebarItem("acc:", t("0-a88L"))}
              {accounts.map((a) => sidebarItem(`acc:${a.id}`, a.email, undefined, a.email))}
            </>
          )}
        </nav>
        <div className="v2-files-scroll" ref={scrollRef} role="listbox" aria-label={t("frame.section.files.name")}>
          {body ?? (
            // The columns once for every row: a style per row is parsed again for each one mounted.
            <div className="v2-files-rows" style={{ height: virtualizer.getTotalSize(), "--v2-files-columns": columns } as CSSProperties}>
              {virtualizer.getVirtualItems().map((item) => (
                <div key={item.key} className="v2-files-item" data-index={item.index} ref={virtualizer.measureElement} style={{ transform: `translateY(${item.start}px)` }}>
                  {renderRow(rows[item.index]!)}
                </div>
              ))}
            </div>
          )}
        </div>
        {details && (
          <div style={paneStyle} className="v2-files-details-wrap">
            <DetailsPane
              group={details}
              armed={armed}
              actions={actions}
              onClose={() => setDetails(null)}
              onSender={(address, label) => {
                setFilters((f) => ({ ...f, sender: address }));
                setSenderLabel(label);
                setDetails(null);
              }}
            />
          </div>
        )}
      </div>
      {menu && <ContextMenu menu={menu} onClose={() => setMenu(null)} actions={actions} onVersions={(g) => selectGroup(g)} />}
    </div>
  );
}
