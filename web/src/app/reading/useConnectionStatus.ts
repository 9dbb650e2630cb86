/**
 * What the main window's sync indicator shows: offline since when, a sync in progress with its
 * phase, or online with the time the last sync finished.
 */
import { useEffect, useRef, useState } from "react";
import { useUiStore } from "../../stores/uiStore";
import { onSyncStatus, type SyncProgress } from "../../sync/syncManager";

export type SyncStatus =
  | { kind: "online"; lastSyncedAt: number }
  | { kind: "syncing"; progress: number; note?: string }
  | { kind: "offline"; since: number };
export type ConnectionStatus = SyncStatus;

// lastSyncedAt 0 means no synchronisation has finished yet.
const NOT_YET_SYNCED: SyncStatus = { kind: "online", lastSyncedAt: 0 };

// The indicator's notes are fixed texts, not catalogue messages.
const PHASE_NOTES: Readonly<Record<string, string>> = {
  labels: "Hämtar etiketter…",
  threads: "Bygger konversationer…",
  messages: "Hämtar meddelanden…",
  inbox_ready: "Inkorgen redo",
};

// A bar that shows nothing looks stuck: a sync that has started shows at least this much.
const MIN_SHOWN_PROGRESS = 0.1;

/** The syncing status for a progress report; exported for the indicator's own tests. */
export function syncingStatus(progress: SyncProgress | undefined): SyncStatus {
  const fraction = progress && progress.total > 0 ? Math.min(progress.current / progress.total, 1) : 0;
  const note = progress ? PHASE_NOTES[progress.phase] : undefined;
  const status: SyncStatus = { kind: "syncing", progress: fraction === 0 ? MIN_SHOWN_PROGRESS : fraction };
  if (note !== undefined) status.note = note;
  return status;
}

function showsAlike(a: SyncStatus, b: SyncStatus): boolean {
  return (
    a.kind === "syncing" &&
    b.kind === "syncing" &&
    a.note === b.note &&
    Math.round(a.progress * 100) === Math.round(b.progress * 100)
  );
}

export function useConnectionStatus(): SyncStatus {
  const isOnline = useUiStore((s) => s.isOnline);
  const [since, setSince] = useState(() => Date.now());
  const [online, setOnline] = useState<SyncStatus>(NOT_YET_SYNCED);
  // A failed sync must not read as "synced just now": an error shows the last sync that worked.
  const lastSynced = useRef(0);
  // What the last report set, read without waiting for a render.
  const shown = useRef(online);

  useEffect(() => {
    if (!isOnline) setSince(Date.now());
  }, [isOnline]);

  useEffect(
    () =>
      onSyncStatus((_accountId, status, progress) => {
        const show = (next: SyncStatus) => {
          shown.current = next;
          setOnline(next);
        };
        // A sync reports every chunk; the frame draws again only when what the indicator shows
        // (its phase and whole percent) changes, so drawing keeps off the sync's path.
        if (status === "syncing") {
          const next = syncingStatus(progress);
          if (!showsAlike(shown.current, next)) show(next);
        } else if (status === "done") {
          lastSynced.current = Date.now();
          show({ kind: "online", lastSyncedAt: lastSynced.current });
        } else if (shown.current.kind !== "online") show({ kind: "online", lastSyncedAt: lastSynced.current });
      }),
    [],
  );

  return isOnline ? online : { kind: "offline", since };
}

/** The same hook under the name the frame's sync indicator uses. */
export const useSyncStatus = useConnectionStatus;
