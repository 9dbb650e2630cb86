import { useEffect, useState } from "react";
import { getDb } from "../../core/db/database";
import { getFailedOpsCount, getPendingOpsCount } from "../../core/queue/pendingOperations";
import { folderDisplayName } from "../shared/helpers";

/** One Microsoft 365 folder's synchronisation state as the sync popover lists it. */
export interface SyncFolder {
  folderLabel: string;
  displayName: string;
  /** Whether the folder has a delta cursor to follow. */
  hasDelta: boolean;
  /** Milliseconds; null before the folder's first synchronisation. */
  lastSyncedAt: number | null;
}

export interface SyncDetails {
  folders: SyncFolder[];
  pendingCount: number;
  failedCount: number;
  /** The folder synchronised within the last few seconds, by display name. */
  activeFolderName: string | null;
  /** Folders whose cursor is missing after a failure: the sync tries them again. */
  failingFolderCount: number;
}

export const SYNC_DETAILS_POLL_MS = 2000;
/** A folder finished this recently is taken as the one being fetched now. */
export const ACTIVE_FOLDER_WINDOW_MS = 5000;
/** The name of a state row whose folder label was never stored. */
export const UNKNOWN_FOLDER = "(okänd)";

interface FolderRow {
  folder_label: string | null;
  folder_name: string | null;
  has_delta: number;
  last_synced_at: number | null;
}

// The system folders first, in the order a user looks for them; the newest within each rank.
const FOLDERS_SQL = `SELECT s.folder_label, l.name AS folder_name,
  CASE WHEN s.delta_link IS NOT NULL AND s.delta_link != '' THEN 1 ELSE 0 END AS has_delta,
  s.last_synced_at
FROM graph_folder_sync_state s
LEFT JOIN labels l ON l.account_id = s.account_id AND l.id = s.folder_label
WHERE s.account_id = $1
ORDER BY CASE s.folder_label
    WHEN 'INBOX' THEN 1 WHEN 'SENT' THEN 2 WHEN 'ARCHIVE' THEN 3
    WHEN 'DRAFT' THEN 4 WHEN 'SPAM' THEN 5 WHEN 'TRASH' THEN 6 ELSE 7 END,
  s.last_synced_at DESC
LIMIT 10`;

const FAILING_SQL = `SELECT COUNT(*) AS count FROM graph_folder_sync_state
WHERE account_id = $1 AND delta_link IS NULL AND last_error_at IS NOT NULL`;

function toSyncFolder(row: FolderRow): SyncFolder {
  const folderLabel = row.folder_label ?? UNKNOWN_FOLDER;
  return {
    folderLabel,
    displayName: row.folder_name ? row.folder_name : folderDisplayName(folderLabel),
    hasDelta: row.has_delta === 1,
    lastSyncedAt: row.last_synced_at ? row.last_synced_at : null,
  };
}

/** Reads the account's folder states and queue counts once; `now` dates the active folder. */
export async function loadSyncDetails(accountId: string, now: number = Date.now()): Promise<SyncDetails> {
  const db = await getDb();
  const [rows, pendingCount, failedCount, failing] = await Promise.all([
    db.select<FolderRow>(FOLDERS_SQL, [accountId]),
    getPendingOpsCount(accountId),
    getFailedOpsCount(accountId),
    db.select<{ count: number }>(FAILING_SQL, [accountId]),
  ]);
  const folders = rows.map(toSyncFolder);
  let active: SyncFolder | null = null;
  for (const f of folders) {
    if (f.lastSyncedAt === null || now - f.lastSyncedAt >= ACTIVE_FOLDER_WINDOW_MS) continue;
    if (active === null || f.lastSyncedAt > (active.lastSyncedAt ?? 0)) active = f;
  }
  return {
    folders,
    pendingCount,
    failedCount,
    activeFolderName: active?.displayName ?? null,
    failingFolderCount: failing[0]?.count ?? 0,
  };
}

interface Loaded {
  accountId: string;
  details: SyncDetails;
}

/**
 * The sync popover's details for an account, loaded at once and then every two seconds while
 * `open`; null while closed or without an account. A failed load keeps the last details.
 */
export function useSyncDetails(accountId: string | null, open: boolean): SyncDetails | null {
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    if (!open || accountId === null) {
      setLoaded(null);
      return;
    }
    // Cleared when the popover closes or the account changes: a load still under way is dropped.
    let live = true;
    const load = () => {
      loadSyncDetails(accountId).then(
        (details) => {
          if (live) setLoaded({ accountId, details });
        },
        (error: unknown) => {
          if (live) console.warn("[useSyncDetails] load failed:", error);
        },
      );
    };
    load();
    const timer = setInterval(load, SYNC_DETAILS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [accountId, open]);

  if (!open || accountId === null || loaded?.accountId !== accountId) return null;
  return loaded.details;
}
