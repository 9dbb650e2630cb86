/**
 * Saved searches ("smart folders"): a name, an icon and a query of the search language, for one
 * account or (account NULL) for all of them.
 */
import { buildDynamicUpdate, getDb } from "../db/database";

/** A `smart_folders` row as stored. */
export interface DbSmartFolder {
  id: string;
  account_id: string | null;
  name: string;
  query: string;
  icon: string | null;
  color: string | null;
  sort_order: number | null;
  is_default: number | null;
  created_at: number | null;
}

export interface SmartFolder {
  id: string;
  accountId: string | null;
  name: string;
  query: string;
  icon: string;
  color: string | null;
  isDefault: boolean;
  sortOrder: number;
}

export interface NewSmartFolder {
  name: string;
  query: string;
  accountId?: string | null;
  icon?: string | null;
  color?: string | null;
}

export interface SmartFolderChanges {
  name?: string;
  query?: string;
  icon?: string;
  color?: string | null;
}

export const DEFAULT_SMART_FOLDER_ICON = "Search";

/** The folders of every account, and with an account also that account's own. */
export async function getSmartFolders(accountId?: string | null): Promise<DbSmartFolder[]> {
  const db = await getDb();
  if (accountId) {
    return db.select<DbSmartFolder>(
      "SELECT * FROM smart_folders WHERE account_id IS NULL OR account_id = $1 ORDER BY sort_order, created_at",
      [accountId],
    );
  }
  return db.select<DbSmartFolder>("SELECT * FROM smart_folders WHERE account_id IS NULL ORDER BY sort_order, created_at");
}

/** Stores a new folder and answers its id; its sort order is the column's default. */
export async function insertSmartFolder(folder: NewSmartFolder): Promise<string> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute("INSERT INTO smart_folders (id, account_id, name, query, icon, color) VALUES ($1, $2, $3, $4, $5, $6)", [
    id,
    folder.accountId ?? null,
    folder.name,
    folder.query,
    folder.icon ?? DEFAULT_SMART_FOLDER_ICON,
    folder.color ?? null,
  ]);
  return id;
}

/** Changes the fields given; with none given nothing is sent. */
export async function updateSmartFolder(id: string, changes: SmartFolderChanges): Promise<void> {
  const pairs: Array<readonly ["name" | "query" | "icon" | "color", unknown]> = [];
  if (changes.name !== undefined) pairs.push(["name", changes.name]);
  if (changes.query !== undefined) pairs.push(["query", changes.query]);
  if (changes.icon !== undefined) pairs.push(["icon", changes.icon]);
  if (changes.color !== undefined) pairs.push(["color", changes.color]);
  const update = buildDynamicUpdate("smart_folders", "id", id, pairs);
  if (!update) return;
  const db = await getDb();
  await db.execute(update.sql, update.params);
}

export async function deleteSmartFolder(id: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM smart_folders WHERE id = $1", [id]);
}

export function toSmartFolder(row: DbSmartFolder): SmartFolder {
  return {
    id: row.id,
    accountId: row.account_id ?? null,
    name: row.name,
    query: row.query,
    icon: row.icon ?? DEFAULT_SMART_FOLDER_ICON,
    color: row.color ?? null,
    isDefault: row.is_default === 1,
    sortOrder: row.sort_order ?? 0,
  };
}
