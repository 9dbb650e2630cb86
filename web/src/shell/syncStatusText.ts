import { describeSyncError } from "../core/errors/classifyError";
import type { SyncProgress, SyncStatus } from "../sync/syncManager";

export interface StatusLineUpdate {
  /** The new text; undefined leaves the current one. */
  text?: string | null;
  /** Clear the text after this many milliseconds. */
  clearAfterMs?: number;
  /** Tell the views that a synchronisation has reached a resting point. */
  syncDone?: boolean;
}

/** What the status line shows for one sync status report. */
export function statusLineFor(status: SyncStatus, progress?: SyncProgress, error?: string): StatusLineUpdate {
  if (status === "done") return { text: "Sync complete", clearAfterMs: 2000 };
  if (status === "error")
    return { text: error ? `Sync failed: ${describeSyncError(error)}` : "Sync failed", clearAfterMs: 8000, syncDone: true };
  if (!progress) return { text: "Syncing..." };
  switch (progress.phase) {
    case "messages":
      return { text: `Syncing: ${progress.current}/${progress.total} messages` };
    case "labels":
      return { text: "Syncing labels..." };
    case "threads":
      return { text: `Building threads... (${progress.current}/${progress.total})` };
    case "inbox_ready":
      return { text: `Inbox: ${progress.current} messages loaded...`, syncDone: true };
    default:
      return {};
  }
}
