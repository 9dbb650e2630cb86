/**
 * What the Files view shows, apart from how: the filters, the sidebar's entries, the date
 * headers, the rows of the scrolling area and where the arrow keys lead. Pure, so that the view
 * and its cases share one reading of each rule.
 */
import { cachedDateFormat } from "../shared/locale";
import { sortNewestFirst, type FileCategory, type FileGroup, type FileRecord } from "./fileRecords";

export type CategoryFilter = "all" | FileCategory;
export type DirectionFilter = "all" | "in" | "out" | "tasks";

export interface FileFilters {
  category: CategoryFilter;
  direction: DirectionFilter;
  /** An account id, or null for all. */
  account: string | null;
  /** A sender's address in lower case. */
  sender: string | null;
  search: string;
}

export const NO_FILTERS: FileFilters = { category: "all", direction: "all", account: null, sender: null, search: "" };

export const CATEGORY_ORDER: readonly CategoryFilter[] = ["all", "document", "spreadsheet", "presentation", "image", "other"];
export const DIRECTION_ORDER: readonly DirectionFilter[] = ["all", "in", "out", "tasks"];

/** The sidebar's entries in keyboard order; the account section only with several accounts. */
export function sidebarEntries(accountIds: readonly string[]): string[] {
  const entries = [...CATEGORY_ORDER.map((c) => `cat:${c}`), ...DIRECTION_ORDER.map((d) => `dir:${d}`)];
  if (accountIds.length > 1) entries.push("acc:", ...accountIds.map((id) => `acc:${id}`));
  return entries;
}

/** The filters after choosing a sidebar entry. */
export function applyEntry(filters: FileFilters, entry: string): FileFilters {
  const colon = entry.indexOf(":");
  const kind = entry.slice(0, colon);
  const value = entry.slice(colon + 1);
  if (kind === "cat") return { ...filters, category: value as CategoryFilter };
  if (kind === "dir") return { ...filters, direction: value as DirectionFilter };
  return { ...filters, account: value === "" ? null : value };
}

/** Mail and task files together, newest first; null while the mail files are not loaded. */
export function combineFiles(mail: FileRecord[] | null, tasks: readonly FileRecord[]): FileRecord[] | null {
  if (mail === null) return null;
  if (tasks.length === 0) return mail;
  return sortNewestFirst([...mail, ...tasks]);
}

export function filterFiles(records: readonly FileRecord[], filters: FileFilters, ownAddresses: ReadonlySet<string>): FileRecord[] {
  const search = filters.search.trim().toLowerCase();
  return records.filter((r) => {
    if (filters.category !== "all" && r.category !== filters.category) return false;
    if (filters.account !== null && r.accountId !== filters.account) return false;
    const isTask = r.source === "task";
    const sender = (r.fromAddress ?? "").toLowerCase();
    if (filters.direction === "tasks" && !isTask) return false;
    if (filters.direction === "in" || filters.direction === "out") {
      if (isTask) return false;
      // Sent from any of the user's addresses counts, whichever account the copy is stored in.
      if (ownAddresses.has(sender) !== (filters.direction === "out")) return false;
    }
    if (filters.sender !== null && sender !== filters.sender) return false;
    if (search === "") return true;
    return [r.filename, r.fromName ?? "", r.fromAddress ?? "", r.taskTitle ?? ""].join(" ").toLowerCase().includes(search);
  });
}

export function isFiltered(filters: FileFilters): boolean {
  return filters.search.trim() !== "" || filters.category !== "all" || filters.direction !== "all" || filters.account !== null;
}

export type DateBucket = "today" | "yesterday" | "week" | "month" | { month: number; year: number };


/** The header a date falls under, against local midnight of `now`. */
export function dateBucket(date: number, now: Date): DateBucket {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (date >= midnight) return "today";
  // Local midnights, not fixed 24-hour steps: a day with a clock change is 23 or 25 hours long.
  if (date >= new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime()) return "yesterday";
  if (date >= new Date(now.getFullYear(), now.getMonth(), now.getDate() - 6).getTime()) return "week";
  const d = new Date(date);
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth()) return "month";
  return { month: d.getMonth(), year: d.getFullYear() };
}

export interface BucketLabels {
  today: string;
  yesterday: string;
  week: string;
  month: string;
}

export function bucketLabel(bucket: DateBucket, labels: BucketLabels, locale: string): string {
  if (typeof bucket === "string") return labels[bucket];
  return cachedDateFormat(locale, { month: "long", year: "numeric" }).format(new Date(bucket.year, bucket.month, 1));
}

export type FileRow =
  | { kind: "header"; key: string; label: string }
  | { kind: "groups"; key: string; groups: FileGroup[]; first: number };

/**
 * The rows of the scrolling area: a header whenever the label changes, then the groups under it,
 * one per row in list mode and `columns` per row in the grid. `first` is the position of a row's
 * first group among all groups.
 */
export function buildRows(groups: readonly FileGroup[], columns: number, labelOf: (group: FileGroup) => string): FileRow[] {
  const rows: FileRow[] = [];
  let label: string | null = null;
  let pending: FileGroup[] = [];
  let pendingFirst = 0;
  const close = () => {
    for (let i = 0; i < pending.length; i += columns) {
      rows.push({ kind: "groups", key: `g:${pending[i]!.key}`, groups: pending.slice(i, i + columns), first: pendingFirst + i });
    }
    pending = [];
  };
  groups.forEach((group, index) => {
    const next = labelOf(group);
    if (next !== label) {
      close();
      label = next;
      rows.push({ kind: "header", key: `h:${next}:${index}`, label: next });
      pendingFirst = index;
    }
    pending.push(group);
  });
  close();
  return rows;
}

export function gridColumns(width: number): number {
  return Math.max(2, Math.floor((width - 24) / 196));
}

export type RowDensity = "minimal" | "compact" | "full";

export function rowDensity(width: number): RowDensity {
  if (width < 420) return "minimal";
  if (width < 620) return "compact";
  return "full";
}

const MIB = 1024 * 1024;

/** "1024 KB" below a mebibyte, else "1,5 MB": the tiles' and the facts' short size. */
export function formatFileSizeShort(bytes: number): string {
  if (bytes < MIB) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / MIB).toFixed(1).replace(".", ",")} MB`;
}

/** The first word of the sender's name, else the address's local part. */
export function senderFirstName(record: FileRecord): string {
  const name = (record.fromName ?? "").trim();
  if (name !== "") return name.split(/\s+/)[0]!;
  const address = record.fromAddress ?? "";
  const at = address.indexOf("@");
  return at < 0 ? address : address.slice(0, at);
}

export type ListKey = "ArrowDown" | "ArrowUp" | "ArrowRight" | "ArrowLeft";

/**
 * Where an arrow key moves the selection in the list zone: a position, "menu" for the sidebar,
 * or null to stay. Positions run over all groups, across the date headers.
 */
export function moveInList(key: ListKey, index: number, count: number, columns: number, grid: boolean): number | "menu" | null {
  if (count === 0) return key === "ArrowLeft" ? "menu" : null;
  const step = grid ? columns : 1;
  switch (key) {
    case "ArrowDown":
      return index < 0 ? 0 : Math.min(count - 1, index + step);
    case "ArrowUp":
      return index < 0 ? 0 : Math.max(0, index - step);
    case "ArrowRight":
      return grid && index >= 0 && index % columns < columns - 1 && index + 1 < count ? index + 1 : null;
    case "ArrowLeft":
      return grid && index > 0 && index % columns > 0 ? index - 1 : "menu";
  }
}

