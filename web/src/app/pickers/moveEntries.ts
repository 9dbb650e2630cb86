/**
 * The move dialog's rows: the four inbox categories with their search words, the pinned folders
 * and the account's folder tree, rebuilt from the flat folder list. Kept apart from the dialog so
 * that the benchmark can build the same rows without drawing them.
 */
import { Bell, FolderOpen, FolderPlus, Inbox, Tag, Users, type LucideIcon } from "lucide-react";
import type { MessageKey } from "../../locales";
import type { UserFolder } from "../list/useV2Views";

export type MoveTarget =
  | { kind: "folder"; folderId: string; folderName: string }
  | { kind: "category"; category: string };

export interface PaletteEntry {
  /** Its prefix tells the section: "cat:", "pinned:", "folder:", "parent:", or "action:create". */
  id: string;
  label: string;
  hint: MessageKey;
  /** Lower-case search words. */
  aliases: string[];
  Icon: LucideIcon;
  target: MoveTarget;
  depth?: number;
  hasChildren?: boolean;
  nodeId?: string;
}

export interface FolderNode {
  id: string;
  /** The leaf name. */
  name: string;
  /** The folder's own name. */
  fullName: string;
  depth: number;
  parentId: string | null;
  children: FolderNode[];
  sortKey: string;
}

/** Folder names sort as a Swedish reader expects: Å, Ä and Ö after Z. */
export const swedish = new Intl.Collator("sv", { sensitivity: "base", numeric: true });

// Category labels stay as written in every language: they name the views of the view bar.
const CATEGORIES: ReadonlyArray<[category: string, label: string, hint: MessageKey, Icon: LucideIcon, aliases: string[]]> = [
  ["Primary", "Inbox", "rB-imH", Inbox, ["inbox", "primary", "primär", "primar", "huvud"]],
  ["Updates", "Updates", "9BcC8L", Bell, ["updates", "updat", "uppdater", "notiser", "kvitton", "system"]],
  ["Social", "Social", "imYrY0", Users, ["social", "soc", "linkedin", "facebook", "instagram"]],
  ["Promotions", "Promotions", "-vYqbo", Tag, ["promotions", "promo", "marknad", "reklam", "erbjudande"]],
];

export const CATEGORY_ENTRIES: readonly PaletteEntry[] = CATEGORIES.map(([category, label, hint, Icon, aliases]) => ({
  id: `cat:${category}`,
  label,
  hint,
  aliases,
  Icon,
  target: { kind: "category", category },
}));

/** The parent of a folder and its leaf name, by the first rule that finds a parent other than itself. */
function placeOf(
  folder: UserFolder,
  byRemote: Map<string, UserFolder>,
  byPath: Map<string, UserFolder>,
  byName: Map<string, UserFolder>,
): { parent: UserFolder | null; leaf: string } {
  const other = (f: UserFolder | undefined) => (f !== undefined && f.id !== folder.id ? f : undefined);
  const byParentRemote = folder.parentRemoteId ? other(byRemote.get(folder.parentRemoteId)) : undefined;
  if (byParentRemote) return { parent: byParentRemote, leaf: folder.name };
  const path = folder.imapFolderPath;
  if (path) {
    for (const separator of ["/", "."]) {
      const at = path.lastIndexOf(separator);
      if (at <= 0) continue;
      const parent = other(byPath.get(path.slice(0, at)));
      if (parent) return { parent, leaf: path.slice(at + 1) };
    }
  }
  const slash = folder.name.lastIndexOf("/");
  if (slash > 0) {
    const parent = other(byName.get(folder.name.slice(0, slash)));
    if (parent) return { parent, leaf: folder.name.slice(slash + 1) };
  }
  return { parent: null, leaf: folder.name };
}

/** The top-level nodes of the folders' tree, each level sorted, depths set. */
export function buildFolderTree(folders: readonly UserFolder[]): FolderNode[] {
  const byRemote = new Map<string, UserFolder>();
  const byPath = new Map<string, UserFolder>();
  const byName = new Map<string, UserFolder>();
  for (const f of folders) {
    if (f.remoteId) byRemote.set(f.remoteId, f);
    if (f.imapFolderPath) byPath.set(f.imapFolderPath, f);
    byName.set(f.name, f);
  }
  const nodes = new Map<string, FolderNode>();
  const parents = new Map<string, string>();
  for (const f of folders) {
    const { parent, leaf } = placeOf(f, byRemote, byPath, byName);
    nodes.set(f.id, { id: f.id, name: leaf, fullName: f.name, depth: 0, parentId: parent?.id ?? null, children: [], sortKey: leaf.toLocaleLowerCase("sv") });
    if (parent) parents.set(f.id, parent.id);
  }
  const top: FolderNode[] = [];
  for (const node of nodes.values()) {
    const parent = node.parentId === null ? undefined : nodes.get(node.parentId);
    if (parent) parent.children.push(node);
    else top.push(node);
  }
  // Parent links can form a circle (two folders naming each other); such nodes hang nowhere a walk
  // from the top reaches, so they join the top level.
  const visited = new Set<string>();
  const walk = (level: FolderNode[], depth: number) => {
    level.sort((a, b) => swedish.compare(a.sortKey, b.sortKey));
    for (const node of level) {
      if (visited.has(node.id)) continue;
      visited.add(node.id);
      node.depth = depth;
      walk(node.children, depth + 1);
    }
  };
  walk(top, 0);
  for (const node of nodes.values()) {
    if (visited.has(node.id)) continue;
    node.parentId = null;
    top.push(node);
    walk([node], 0);
  }
  top.sort((a, b) => swedish.compare(a.sortKey, b.sortKey));
  return top;
}

/** Every node below (and with) the given ones, in tree order; a collapsed node's subtree only when `all`. */
export function flattenTree(top: readonly FolderNode[], expanded: ReadonlySet<string> | "all"): FolderNode[] {
  const out: FolderNode[] = [];
  const seen = new Set<string>();
  const visit = (node: FolderNode) => {
    if (seen.has(node.id)) return;
    seen.add(node.id);
    out.push(node);
    if (expanded === "all" || expanded.has(node.id)) for (const child of node.children) visit(child);
  };
  for (const node of top) visit(node);
  return out;
}

function folderEntry(node: FolderNode, prefix: "folder:" | "pinned:" | "parent:"): PaletteEntry {
  const pinned = prefix === "pinned:";
  return {
    id: prefix + node.id,
    label: pinned ? node.fullName : node.name,
    hint: "8PeyKz",
    aliases: [node.name.toLocaleLowerCase(), node.fullName.toLocaleLowerCase()],
    Icon: FolderOpen,
    target: { kind: "folder", folderId: node.id, folderName: node.fullName },
    depth: pinned ? 0 : node.depth,
    hasChildren: node.children.length > 0,
    nodeId: node.id,
  };
}

const matches = (entry: PaletteEntry, q: string): boolean => {
  const label = entry.label.toLocaleLowerCase();
  return label.startsWith(q) || entry.aliases.some((a) => a.startsWith(q)) || label.includes(q);
};

export interface EntryInput {
  tree: readonly FolderNode[];
  pinnedFolderIds: readonly string[];
  query: string;
  expanded: ReadonlySet<string>;
  mode: "pick" | "create";
  canCreate: boolean;
  /** The create action's label, with the query as typed. */
  createLabel(qRaw: string): string;
  /** The label of the top-level row of create mode. */
  topLabel: string;
}

/** The rows of the dialog for its mode and query. */
export function moveEntries({ tree, pinnedFolderIds, query, expanded, mode, canCreate, createLabel, topLabel }: EntryInput): PaletteEntry[] {
  if (mode === "create") {
    const top: PaletteEntry = {
      id: "parent:top",
      label: topLabel,
      hint: "g-nu1H",
      aliases: [],
      Icon: FolderPlus,
      target: { kind: "folder", folderId: "", folderName: "" },
    };
    return [top, ...flattenTree(tree, "all").map((n) => folderEntry(n, "parent:"))];
  }
  const qRaw = query.trim();
  const q = qRaw.toLocaleLowerCase();
  const all = flattenTree(tree, "all");
  const pinnedIds = new Set(pinnedFolderIds);
  const pinned = all
    .filter((n) => pinnedIds.has(n.id))
    .sort((a, b) => swedish.compare(a.fullName, b.fullName))
    .map((n) => folderEntry(n, "pinned:"));
  const folders = (q === "" ? flattenTree(tree, expanded) : all).map((n) => folderEntry(n, "folder:"));
  const entries = [...CATEGORY_ENTRIES, ...pinned, ...folders];
  if (q === "") return entries;
  const kept = entries.filter((e) => matches(e, q));
  if (canCreate) {
    kept.push({
      id: "action:create",
      label: createLabel(qRaw),
      hint: "on1ZKw",
      aliases: [],
      Icon: FolderPlus,
      target: { kind: "folder", folderId: "", folderName: "" },
    });
  }
  return kept;
}
