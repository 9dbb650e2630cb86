// How far the IMAP engine has read each folder: the folder's UIDVALIDITY and the highest UID
// fetched under it. A folder with a row is checked cheaply for new UIDs; a folder without one is
// searched by date, so deleting an account's rows makes the next run treat every folder as new.
import { getDb } from "../../core/db/database";

export interface ImapFolderSyncState {
  account_id: string;
  /** The folder's `raw_path`, the name every folder argument of the host takes. */
  folder_path: string;
  /** The folder's UIDVALIDITY when `last_uid` was recorded; null when unknown. */
  uidvalidity: number | null;
  /** 0 when nothing was fetched. */
  last_uid: number;
  /** Not used yet: the engine writes null. */
  modseq: number | null;
  /** Unix seconds of the write. */
  last_sync_at: number;
}

/** Replaces the whole row: the engine has already decided every value, nothing is merged. */
export async function upsertImapFolderSyncState(state: ImapFolderSyncState): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO folder_sync_state (account_id, folder_path, uidvalidity, last_uid, modseq, last_sync_at)
     VALUES ($1, $2, $3, $4, $5, $6)
     ON CONFLICT(account_id, folder_path) DO UPDATE SET
       uidvalidity = $3,
       last_uid = $4,
       modseq = $5,
       last_sync_at = $6`,
    [state.account_id, state.folder_path, state.uidvalidity, state.last_uid, state.modseq, state.last_sync_at],
  );
}

export async function clearImapFolderSyncStates(accountId: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM folder_sync_state WHERE account_id = $1", [accountId]);
}

export async function getImapFolderSyncStates(accountId: string): Promise<ImapFolderSyncState[]> {
  const db = await getDb();
  return db.select<ImapFolderSyncState>(
    "SELECT * FROM folder_sync_state WHERE account_id = $1 ORDER BY folder_path ASC",
    [accountId],
  );
}
