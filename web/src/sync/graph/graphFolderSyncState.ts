/**
 * Per-folder sync state of Microsoft 365 accounts: each Graph mail folder's delta cursor, when it
 * last succeeded and how often it has failed since. A folder that keeps failing is tried again by
 * every healing pass; nothing here stops it.
 *
 * `delta_link` has three meanings: a URL is a cursor to follow, the empty text marks a folder
 * dealt with that has nothing to follow, and null is a folder that has only ever failed.
 */
import { getDb } from "../../core/db/database";

export interface GraphFolderSyncState {
  folderId: string;
  folderLabel: string | null;
  deltaLink: string | null;
  lastSyncedAt: number | null;
  lastErrorAt: number | null;
  lastErrorMessage: string | null;
  retryCount: number;
}

interface StateRow {
  folder_id: string;
  folder_label: string | null;
  delta_link: string | null;
  last_synced_at: number | null;
  last_error_at: number | null;
  last_error_message: string | null;
  retry_count: number | null;
}

const MAX_ERROR_CHARS = 500;

async function execute(sql: string, params: unknown[]): Promise<void> {
  await (await getDb()).execute(sql, params);
}

export async function getFolderDeltaLink(accountId: string, folderId: string): Promise<string | null> {
  const rows = await (await getDb()).select<{ delta_link: string | null }>(
    "SELECT delta_link FROM graph_folder_sync_state WHERE account_id = $1 AND folder_id = $2",
    [accountId, folderId],
  );
  return rows[0]?.delta_link ?? null;
}

/** A success: the cursor (kept when null is given), no error, the failure count back to 0. */
export async function setFolderSyncState(
  accountId: string,
  folderId: string,
  folderLabel: string | null,
  deltaLink: string | null,
): Promise<void> {
  await execute(
    `INSERT INTO graph_folder_sync_state
       (account_id, folder_id, folder_label, delta_link, last_synced_at, last_error_at, last_error_message, retry_count)
     VALUES ($1, $2, $3, $4, $5, NULL, NULL, 0)
     ON CONFLICT(account_id, folder_id) DO UPDATE SET
       folder_label = COALESCE($3, folder_label),
       delta_link = COALESCE($4, delta_link),
       last_synced_at = $5,
       last_error_at = NULL,
       last_error_message = NULL,
       retry_count = 0`,
    [accountId, folderId, folderLabel, deltaLink, Date.now()],
  );
}

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.length > MAX_ERROR_CHARS ? `${text.slice(0, MAX_ERROR_CHARS)}…` : text;
}

/** A failure: counted, with its message; a cursor the folder already had stays. */
export async function recordFolderSyncFailure(
  accountId: string,
  folderId: string,
  folderLabel: string | null,
  error: unknown,
): Promise<void> {
  await execute(
    `INSERT INTO graph_folder_sync_state
       (account_id, folder_id, folder_label, delta_link, last_synced_at, last_error_at, last_error_message, retry_count)
     VALUES ($1, $2, $3, NULL, NULL, $4, $5, 1)
     ON CONFLICT(account_id, folder_id) DO UPDATE SET
       folder_label = COALESCE($3, folder_label),
       last_error_at = $4,
       last_error_message = $5,
       retry_count = COALESCE(retry_count, 0) + 1`,
    [accountId, folderId, folderLabel, Date.now(), errorText(error)],
  );
}

/** A folder dealt with that has no cursor to follow; its failure count is left as it is. */
export async function markFolderEmpty(accountId: string, folderId: string, folderLabel: string | null): Promise<void> {
  await execute(
    `INSERT INTO graph_folder_sync_state
       (account_id, folder_id, folder_label, delta_link, last_synced_at, last_error_at, last_error_message, retry_count)
     VALUES ($1, $2, $3, '', $4, NULL, NULL, 0)
     ON CONFLICT(account_id, folder_id) DO UPDATE SET
       folder_label = COALESCE($3, folder_label),
       delta_link = '',
       last_synced_at = $4,
       last_error_at = NULL,
       last_error_message = NULL`,
    [accountId, folderId, folderLabel, Date.now()],
  );
}

export async function clearFolderSyncStates(accountId: string): Promise<void> {
  await execute("DELETE FROM graph_folder_sync_state WHERE account_id = $1", [accountId]);
}

export async function getFolderSyncStates(accountId: string): Promise<GraphFolderSyncState[]> {
  const rows = await (await getDb()).select<StateRow>(
    `SELECT folder_id, folder_label, delta_link, last_synced_at, last_error_at, last_error_message, retry_count
       FROM graph_folder_sync_state WHERE account_id = $1 ORDER BY folder_label`,
    [accountId],
  );
  return rows.map((r) => ({
    folderId: r.folder_id,
    folderLabel: r.folder_label ?? null,
    deltaLink: r.delta_link ?? null,
    lastSyncedAt: r.last_synced_at ?? null,
    lastErrorAt: r.last_error_at ?? null,
    lastErrorMessage: r.last_error_message ?? null,
    retryCount: r.retry_count ?? 0,
  }));
}

const LEGACY_FOLDER = /mailFolders\('([^']+)'\)/;

/**
 * Moves an account-level delta link (stores from before per-folder state kept the Inbox's cursor
 * on the account row) into the folder's row, so delta sync resumes from it instead of starting
 * over. Separate statements: a crash between them leaves the link in both places, which the next
 * run resolves through the "already has a link" branch.
 */
export async function migrateLegacyDeltaLink(accountId: string): Promise<{ migrated: boolean; folderId: string | null }> {
  const rows = await (await getDb()).select<{ history_id: string | null }>("SELECT history_id FROM accounts WHERE id = $1", [
    accountId,
  ]);
  const link = rows[0]?.history_id ?? null;
  if (!link || !link.startsWith("http")) return { migrated: false, folderId: null };
  const folderId = LEGACY_FOLDER.exec(link)?.[1] ?? null;
  if (!folderId) return { migrated: false, folderId: null };
  const clearLink = () => execute("UPDATE accounts SET history_id = NULL WHERE id = $1", [accountId]);
  const existing = await getFolderDeltaLink(accountId, folderId);
  if (existing) {
    await clearLink();
    return { migrated: false, folderId };
  }
  await setFolderSyncState(accountId, folderId, null, link);
  await clearLink();
  return { migrated: true, folderId };
}
