/**
 * The per-account list of folders and labels: system labels, provider folders and user labels.
 * The sync engines keep it current; the sidebar, the label editor and the move dialog read it.
 */
import { getDb, selectFirstBy } from "../db/database";
import { executeTogether, writeHandle, type SqlHandle } from "./statements";

/** A `labels` row as stored. */
export interface DbLabel {
  id: string;
  account_id: string;
  name: string;
  type: string;
  color_bg: string | null;
  color_fg: string | null;
  visible: number;
  sort_order: number;
  imap_folder_path: string | null;
  imap_special_use: string | null;
  parent_remote_id: string | null;
}

/** What a sync engine or the label editor writes; an absent optional field is written as NULL. */
export interface LabelUpsert {
  id: string;
  accountId: string;
  name: string;
  type: string;
  colorBg?: string | null;
  colorFg?: string | null;
  imapFolderPath?: string | null;
  imapSpecialUse?: string | null;
  parentRemoteId?: string | null;
}

/** A label as the views list it. */
export interface Label {
  id: string;
  accountId: string;
  name: string;
  type: string;
  colorBg: string | null;
  colorFg: string | null;
  sortOrder: number;
}

export interface LabelColor {
  backgroundColor: string;
  textColor: string;
}

const SYSTEM_LABEL_IDS: ReadonlySet<string> = new Set([
  "INBOX",
  "SENT",
  "DRAFT",
  "TRASH",
  "SPAM",
  "STARRED",
  "UNREAD",
  "IMPORTANT",
  "SNOOZED",
  "CHAT",
]);

/**
 * Ids the label lists leave out because the sidebar has views of its own for them. The match is
 * exact: the sync engines give provider folders lower-case ids such as "archive", which are listed.
 */
export function isHiddenLabelId(id: string): boolean {
  return SYSTEM_LABEL_IDS.has(id) || id.startsWith("CATEGORY_");
}

export function toLabel(row: DbLabel): Label {
  return {
    id: row.id,
    accountId: row.account_id,
    name: row.name,
    type: row.type,
    colorBg: row.color_bg ?? null,
    colorFg: row.color_fg ?? null,
    sortOrder: Number(row.sort_order ?? 0),
  };
}

export async function getLabelsForAccount(accountId: string): Promise<DbLabel[]> {
  const db = await getDb();
  return db.select<DbLabel>("SELECT * FROM labels WHERE account_id = $1 ORDER BY sort_order ASC, name ASC", [accountId]);
}

export async function getLabel(accountId: string, labelId: string): Promise<DbLabel | null> {
  return selectFirstBy<DbLabel>("SELECT * FROM labels WHERE account_id = $1 AND id = $2", [accountId, labelId]);
}

export async function getLabelImapPath(accountId: string, labelId: string): Promise<string | null> {
  const row = await selectFirstBy<{ imap_folder_path: string | null }>(
    "SELECT imap_folder_path FROM labels WHERE account_id = $1 AND id = $2",
    [accountId, labelId],
  );
  return row?.imap_folder_path ?? null;
}

/**
 * Colours follow the caller, so a colour removed at the provider is removed here too. The folder
 * identity is kept when the caller has none: not every writer knows a label's folder, and losing
 * the path would leave moves into that folder nowhere to go. Visibility and order belong to the
 * user and are never written here.
 */
export async function upsertLabel(label: LabelUpsert, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute(
    `INSERT INTO labels (id, account_id, name, type, color_bg, color_fg, imap_folder_path, imap_special_use, parent_remote_id)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)
     ON CONFLICT(account_id, id) DO UPDATE SET
       name = $3,
       type = $4,
       color_bg = $5,
       color_fg = $6,
       imap_folder_path = COALESCE($7, imap_folder_path),
       imap_special_use = COALESCE($8, imap_special_use),
       parent_remote_id = COALESCE($9, parent_remote_id)`,
    [
      label.id,
      label.accountId,
      label.name,
      label.type,
      label.colorBg ?? null,
      label.colorFg ?? null,
      label.imapFolderPath ?? null,
      label.imapSpecialUse ?? null,
      label.parentRemoteId ?? null,
    ],
  );
}

/** A label as a mail service answers it (Gmail's shape), stored with its colours. */
export function upsertServiceLabel(
  accountId: string,
  label: { id: string; name: string; type: string; color?: { backgroundColor: string; textColor: string } | null },
  db?: SqlHandle,
): Promise<void> {
  return upsertLabel(
    {
      id: label.id,
      accountId,
      name: label.name,
      type: label.type,
      colorBg: label.color?.backgroundColor ?? null,
      colorFg: label.color?.textColor ?? null,
    },
    db,
  );
}

export async function deleteLabel(accountId: string, labelId: string, db?: SqlHandle): Promise<void> {
  const handle = await writeHandle(db);
  await handle.execute("DELETE FROM labels WHERE account_id = $1 AND id = $2", [accountId, labelId]);
}

/** All positions land together, so the sidebar never reads a half-reordered list. */
export async function updateLabelSortOrder(
  accountId: string,
  orders: ReadonlyArray<{ id: string; sortOrder: number }>,
  db?: SqlHandle,
): Promise<void> {
  await executeTogether(
    orders.map(({ id, sortOrder }) => ({
      sql: "UPDATE labels SET sort_order = $1 WHERE account_id = $2 AND id = $3",
      params: [sortOrder, accountId, id],
    })),
    db,
  );
}
