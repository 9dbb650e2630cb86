/**
 * What the main window's sync indicator shows: offline since when, a sync in progress with its
 * phase, or online with the time the last sync finished.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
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

/**
 * The status as one long-lived owner keeps it, for the components that draw it to read: a report
 * then redraws those components alone, not the owner. The frame owns one; a first sync reports
 * every chunk, and the frame drawn again for each cost the page more than the sync's own work.
 */
export interface ConnectionStatusSource {
  get(): SyncStatus;
  subscribe(onChange: () => void): () => void;
  /** Listens to the sync reports and the online flag until the returned function is called. */
  start(): () => void;
}

function createConnectionStatusSource(): ConnectionStatusSource {
  let isOnline = useUiStore.getState().isOnline;
  let since = Date.now();
  let online: SyncStatus = NOT_YET_SYNCED;
  // A failed sync must not read as "synced just now": an error shows the last sync that worked.
  let lastSynced = 0;
  let current: SyncStatus = isOnline ? online : { kind: "offline", since };
  const readers = new Set<() => void>();
  const publish = () => {
    const offlineShown = current.kind === "offline" && current.since === since;
    const next: SyncStatus = isOnline ? online : offlineShown ? current : { kind: "offline", since };
    if (next === current) return;
    current = next;
    for (const reader of readers) reader();
  };
  const show = (next: SyncStatus) => {
    online = next;
    publish();
  };
  return {
    get: () => current,
    subscribe(onChange) {
      readers.add(onChange);
      return () => void readers.delete(onChange);
    },
    start() {
      const follow = (nowOnline: boolean) => {
        if (nowOnline === isOnline) return;
        isOnline = nowOnline;
        if (!isOnline) since = Date.now();
        publish();
      };
      const stopOnline = useUiStore.subscribe((state) => follow(state.isOnline));
      // The flag may have changed between the owner's first render and now.
      follow(useUiStore.getState().isOnline);
      const stopReports = onSyncStatus((_accountId, status, progress) => {
        // A sync reports every chunk; the indicator draws again only when what it shows (its
        // phase and whole percent) changes, so drawing keeps off the sync's path.
        if (status === "syncing") {
          const next = syncingStatus(progress);
          if (!showsAlike(online, next)) show(next);
        } else if (status === "done") {
          lastSynced = Date.now();
          show({ kind: "online", lastSyncedAt: lastSynced });
        } else if (online.kind !== "online") show({ kind: "online", lastSyncedAt: lastSynced });
      });
      return () => {
        stopOnline();
        stopReports();
      };
    },
  };
}

/** A status source that lives and listens as long as the calling component. */
export function useConnectionStatusSource(): ConnectionStatusSource {
  const [source] = useState(createConnectionStatusSource);
  useEffect(() => source.start(), [source]);
  return source;
}

/** The status a source holds now; the calling component draws again when it changes. */
export function useConnectionStatusOf(source: ConnectionStatusSource): SyncStatus {
  return useSyncExternalStore(source.subscribe, source.get);
}

export function useConnectionStatus(): SyncStatus {
  return useConnectionStatusOf(useConnectionStatusSource());
}

/** The same hook under the name the frame's sync indicator uses. */
export const useSyncStatus = useConnectionStatus;
