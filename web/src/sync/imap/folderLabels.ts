// IMAP folders as the labels the rest of the application works with: which folders are synced at
// all, which label id a folder's messages carry, and the account's label rows for its folders.
import { withTransaction, type SqlHandle } from "../../core/db/database";
import { upsertLabel } from "../../core/data/labels";
import type { ImapFolder } from "./imapTypes";

export interface FolderLabel {
  labelId: string;
  labelName: string;
  type: "system" | "user";
}

const SPECIAL_USE_LABELS: ReadonlyMap<string, FolderLabel> = new Map(
  (
    [
      ["\\Inbox", "INBOX", "Inbox"],
      ["\\Sent", "SENT", "Sent"],
      ["\\Drafts", "DRAFT", "Drafts"],
      ["\\Trash", "TRASH", "Trash"],
      ["\\Junk", "SPAM", "Spam"],
      ["\\Archive", "archive", "Archive"],
      ["\\Flagged", "STARRED", "Starred"],
      ["\\All", "all-mail", "All Mail"],
      ["\\Important", "IMPORTANT", "Important"],
    ] as const
  ).map(([use, labelId, labelName]) => [use, { labelId, labelName, type: "system" }]),
);

// Servers that mark no special use still name their folders in a handful of ways, some localised.
const WELL_KNOWN_NAMES: ReadonlyMap<string, string> = new Map(
  (
    [
      ["\\Inbox", ["inbox"]],
      ["\\Sent", ["sent", "sent items", "sent mail", "[gmail]/sent mail"]],
      ["\\Drafts", ["drafts", "draft", "draftbox", "brouillons", "[gmail]/drafts"]],
      [
        "\\Trash",
        ["trash", "deleted items", "deleted messages", "bin", "corbeille", "unsolbox", "[gmail]/trash"],
      ],
      ["\\Junk", ["junk", "junk e-mail", "spam", "[gmail]/spam"]],
      ["\\Archive", ["archive", "archives"]],
      ["\\Flagged", ["flagged", "starred", "[gmail]/starred"]],
      ["\\All", ["all mail", "[gmail]/all mail"]],
      ["\\Important", ["[gmail]/important"]],
    ] as const
  ).flatMap(([use, names]) => names.map((name) => [name, use] as const)),
);

/**
 * Leaves out the folders that are never synchronised: Gmail's "[Gmail]" / "[Google Mail]"
 * container itself (its children stay) and every folder whose path begins with "[Rozururu]".
 * Order is kept.
 */
export function filterSyncableFolders<F extends Pick<ImapFolder, "path">>(folders: readonly F[]): F[] {
  return folders.filter((folder) => {
    const path = folder.path.toLowerCase();
    return path !== "[gmail]" && path !== "[google mail]" && !path.startsWith("[rozururu]");
  });
}

/**
 * The server's own marking wins; then the folder's full path, then its last segment, against the
 * well-known names; anything else is a user folder keyed by its path with its case kept.
 */
export function mapFolderToLabel(folder: Pick<ImapFolder, "path" | "name" | "special_use">): FolderLabel {
  const marked = folder.special_use ? SPECIAL_USE_LABELS.get(folder.special_use) : undefined;
  if (marked) return { ...marked };
  const named = WELL_KNOWN_NAMES.get(folder.path.toLowerCase()) ?? WELL_KNOWN_NAMES.get(folder.name.toLowerCase());
  const known = named === undefined ? undefined : SPECIAL_USE_LABELS.get(named);
  if (known) return { ...known };
  return { labelId: `folder-${folder.path}`, labelName: folder.name, type: "user" };
}

/** The folder's label (or its id) first, then the flag labels in a fixed order. */
export function buildMessageLabelIds(
  folderLabel: FolderLabel | string,
  isRead: boolean,
  isStarred: boolean,
  isDraft: boolean,
): string[] {
  const ids = [typeof folderLabel === "string" ? folderLabel : folderLabel.labelId];
  if (!isRead) ids.push("UNREAD");
  if (isStarred) ids.push("STARRED");
  if (isDraft) ids.push("DRAFT");
  return ids;
}

// A folder label's colour exists only here (no IMAP server holds one), so a folder sync must not
// touch it; the general label upsert would clear it. The folder identity columns are kept when
// the list brings none, as the general upsert keeps them.
const UPSERT_FOLDER_LABEL = `INSERT INTO labels (id, account_id, name, type, imap_folder_path, imap_special_use)
     VALUES ($1, $2, $3, $4, $5, $6)
     ON CONFLICT(account_id, id) DO UPDATE SET
       name = $3,
       type = $4,
       imap_folder_path = COALESCE($5, imap_folder_path),
       imap_special_use = COALESCE($6, imap_special_use)`;

/**
 * Registers one label per folder, in list order, then the `UNREAD` flag label. Labels are never
 * removed here: a folder gone from the server keeps its label. When two folders map to one system
 * label, the later one's `raw_path` is the path the label keeps.
 *
 * All rows go as one batch (or into the caller's transaction): a failure writes none of them, and
 * the next folder sync writes them all again.
 */
export async function upsertFolderLabels(
  accountId: string,
  folders: ReadonlyArray<Pick<ImapFolder, "path" | "raw_path" | "name" | "special_use">>,
  db?: SqlHandle,
): Promise<void> {
  const write = async (handle: SqlHandle) => {
    for (const folder of folders) {
      const label = mapFolderToLabel(folder);
      await handle.execute(UPSERT_FOLDER_LABEL, [
        label.labelId,
        accountId,
        label.labelName,
        label.type,
        folder.raw_path,
        folder.special_use,
      ]);
    }
    await upsertLabel({ id: "UNREAD", accountId, name: "Unread", type: "system" }, handle);
  };
  if (db) await write(db);
  else await withTransaction(write);
}
