/**
 * The sidebar's navigation items and the rules that place them: the user's configuration (the
 * setting `sidebar_nav_config`) orders and hides them, and items it has never heard of still show.
 */
import {
  Ban,
  Bell,
  Calendar,
  Clock,
  FilePen,
  FolderSearch,
  Inbox,
  Mail,
  MailOpen,
  Paperclip,
  Search,
  Send,
  SquareCheckBig,
  Star,
  Tag,
  Trash2,
  Users,
  type LucideIcon,
} from "lucide-react";

export interface NavItem {
  id: string;
  label: string;
  icon: LucideIcon;
}

/** The last two stand for the smart-folder and label sections. */
export const NAV_ITEMS: readonly NavItem[] = [
  { id: "inbox", label: "Inbox", icon: Inbox },
  { id: "starred", label: "Starred", icon: Star },
  { id: "snoozed", label: "Snoozed", icon: Clock },
  { id: "sent", label: "Sent", icon: Send },
  { id: "drafts", label: "Drafts", icon: FilePen },
  { id: "trash", label: "Trash", icon: Trash2 },
  { id: "spam", label: "Spam", icon: Ban },
  { id: "all", label: "All Mail", icon: Mail },
  { id: "tasks", label: "Tasks", icon: SquareCheckBig },
  { id: "calendar", label: "Calendar", icon: Calendar },
  { id: "attachments", label: "Attachments", icon: Paperclip },
  { id: "smart-folders", label: "Smart Folders", icon: FolderSearch },
  { id: "labels", label: "Labels", icon: Tag },
];

export const SECTION_IDS = ["smart-folders", "labels"] as const;
const isSection = (id: string) => (SECTION_IDS as readonly string[]).includes(id);

export const INBOX_CATEGORY_ITEMS: readonly NavItem[] = [
  { id: "Primary", label: "Primary", icon: Inbox },
  { id: "Updates", label: "Updates", icon: Bell },
  { id: "Promotions", label: "Promotions", icon: Tag },
  { id: "Social", label: "Social", icon: Users },
];

export const VISIBLE_LABEL_COUNT = 3;

const SMART_FOLDER_ICONS: Record<string, LucideIcon> = {
  Search,
  MailOpen,
  Paperclip,
  Star,
  FolderSearch,
  Inbox,
  Clock,
  Tag,
};

export const smartFolderIcon = (name: string | null | undefined): LucideIcon =>
  (name && Object.hasOwn(SMART_FOLDER_ICONS, name) ? SMART_FOLDER_ICONS[name] : undefined) ?? Search;

export interface SidebarNavConfigItem {
  id: string;
  visible: boolean;
}

/** The entries of a stored configuration that have the right shape; the rest are dropped. */
export function readNavConfig(config: readonly unknown[] | null): SidebarNavConfigItem[] | null {
  if (config === null) return null;
  return config.filter(
    (entry): entry is SidebarNavConfigItem =>
      typeof entry === "object" &&
      entry !== null &&
      typeof (entry as SidebarNavConfigItem).id === "string" &&
      typeof (entry as SidebarNavConfigItem).visible === "boolean",
  );
}

export interface NavLayout {
  items: NavItem[];
  showSmartFolders: boolean;
  showLabels: boolean;
}

export function layoutNavItems(stored: readonly unknown[] | null): NavLayout {
  const config = readNavConfig(stored);
  const plain = NAV_ITEMS.filter((item) => !isSection(item.id));
  if (config === null) return { items: plain, showSmartFolders: true, showLabels: true };
  let showSmartFolders = true;
  let showLabels = true;
  const items: NavItem[] = [];
  const mentioned = new Set<string>();
  for (const { id, visible } of config) {
    mentioned.add(id);
    if (id === "smart-folders") showSmartFolders = visible;
    else if (id === "labels") showLabels = visible;
    else if (visible) {
      const item = plain.find((candidate) => candidate.id === id);
      if (item && !items.includes(item)) items.push(item);
    }
  }
  // Items added after the configuration was written appear at the end rather than staying hidden.
  for (const item of plain) if (!mentioned.has(item.id)) items.push(item);
  return { items, showSmartFolders, showLabels };
}

/**
 * The whole list for the settings page's editor: the configuration's entries in its order with
 * the unmentioned items after them, sections included; inbox can never be hidden.
 */
export function editableNavConfig(stored: readonly unknown[] | null): SidebarNavConfigItem[] {
  const config = readNavConfig(stored) ?? [];
  const known = config.filter((entry) => NAV_ITEMS.some((item) => item.id === entry.id));
  const seen = new Set<string>();
  const ordered: SidebarNavConfigItem[] = [];
  for (const entry of known) {
    if (seen.has(entry.id)) continue;
    seen.add(entry.id);
    ordered.push({ id: entry.id, visible: entry.id === "inbox" ? true : entry.visible });
  }
  for (const item of NAV_ITEMS) if (!seen.has(item.id)) ordered.push({ id: item.id, visible: true });
  return ordered;
}

/** The label a mail view stands for in a drop; "" is All Mail, which carries no label. */
export const VIEW_LABEL_IDS: Readonly<Record<string, string>> = {
  inbox: "INBOX",
  starred: "STARRED",
  sent: "SENT",
  drafts: "DRAFT",
  trash: "TRASH",
  spam: "SPAM",
  snoozed: "SNOOZED",
  all: "",
};

/** Views that take dropped threads; labels (any id not named among the views) take them too. */
const DROP_VIEWS = new Set(["inbox", "starred", "trash", "spam", "all"]);
const NON_LABEL_VIEWS = new Set(["tasks", "calendar", "attachments", "settings", "help"]);

const labelOf = (id: string): string => (Object.hasOwn(VIEW_LABEL_IDS, id) ? (VIEW_LABEL_IDS[id] ?? "") : id);

export const acceptsDrop = (targetId: string) =>
  DROP_VIEWS.has(targetId) ||
  (!Object.hasOwn(VIEW_LABEL_IDS, targetId) && !NON_LABEL_VIEWS.has(targetId) && !targetId.startsWith("smart-folder:"));

export interface DropChanges {
  add: string[];
  remove: string[];
}

/**
 * What a drop of threads from `source` (the list's view) onto `target` does to their labels.
 * Snoozed, Sent, Drafts and the pages refuse drops: a thread cannot be snoozed without a wake
 * time, nor made sent or a draft by a label. A smart folder is a search, not a label, so a drag
 * from one takes nothing off.
 */
export function dropChanges(target: string, source: string): DropChanges {
  const none = { add: [], remove: [] };
  if (!acceptsDrop(target)) return none;
  const t = labelOf(target);
  const fromLabel = !source.startsWith("smart-folder:") && !NON_LABEL_VIEWS.has(source);
  const s = fromLabel ? labelOf(source) : "";
  if (t === s) return none;
  if (t === "TRASH") return { add: ["TRASH"], remove: s === "" ? [] : [s] };
  if (s === "") return t === "" ? none : { add: [t], remove: [] };
  if (t === "") return none;
  return { add: [t], remove: [s] };
}
