/** The names of system folders and the inbox category behind each built-in view. */

/** Display names of the system folder labels. */
export const FOLDER_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  INBOX: "Inkorg",
  SENT: "Skickat",
  ARCHIVE: "Arkiv",
  TRASH: "Papperskorg",
  SPAM: "Skräppost",
  DRAFT: "Utkast",
};

// The IMAP sync stores an archive folder under the lower-case id; it is the same folder to the user.
const SAME_FOLDER_AS: Readonly<Record<string, string>> = { archive: "ARCHIVE" };

/**
 * Label ids that are never user folders: the system labels of every provider (the IMAP sync's
 * lower-case "archive" and "all-mail", Gmail's categories, chat and flag labels, an outbox), so
 * that none of them is offered where the user picks a folder.
 */
export const SYSTEM_LABEL_IDS: ReadonlySet<string> = new Set([
  "INBOX",
  "SENT",
  "DRAFT",
  "TRASH",
  "SPAM",
  "ARCHIVE",
  "STARRED",
  "SNOOZED",
  "archive",
  "all-mail",
  "IMPORTANT",
  "OUTBOX",
  "CHAT",
  "UNREAD",
  "CATEGORY_PERSONAL",
  "CATEGORY_SOCIAL",
  "CATEGORY_PROMOTIONS",
  "CATEGORY_UPDATES",
  "CATEGORY_FORUMS",
]);

/** Whether a label id is a system label rather than a user folder (any Gmail category included). */
export function isSystemLabelId(id: string): boolean {
  return SYSTEM_LABEL_IDS.has(id) || id.startsWith("CATEGORY_");
}

const own = (table: object, key: string): boolean => Object.prototype.hasOwnProperty.call(table, key);

/** The display name of a folder label: a system name, "Annan mapp" for other Microsoft 365 ids, else the id. */
export function folderDisplayName(labelId: string): string {
  const id = own(SAME_FOLDER_AS, labelId) ? (SAME_FOLDER_AS[labelId] as string) : labelId;
  if (own(FOLDER_DISPLAY_NAMES, id)) return FOLDER_DISPLAY_NAMES[id] as string;
  if (id.startsWith("graph-")) return "Annan mapp";
  return labelId;
}

/** The inbox category (a `thread_categories.category` value) behind each built-in view; "all" has none. */
export const VIEW_CATEGORIES: Readonly<Record<string, string | null>> = {
  inbox: "Primary",
  updates: "Updates",
  social: "Social",
  promotions: "Promotions",
  all: null,
};

/** The inbox category of a view id, or null for "all" and for every folder, filter or unknown id. */
export function categoryForView(viewId: string): string | null {
  return own(VIEW_CATEGORIES, viewId) ? (VIEW_CATEGORIES[viewId] ?? null) : null;
}
