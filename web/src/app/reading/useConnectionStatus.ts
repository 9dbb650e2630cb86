export type SyncStatus =
  | { kind: "online"; lastSyncedAt: number }
  | { kind: "syncing"; progress: number; note?: string }
  | { kind: "offline"; since: number };
export type ConnectionStatus = SyncStatus;

// lastSyncedAt 0 means no synchronisation has finished yet.
const NOT_YET_SYNCED: SyncStatus = { kind: "online", lastSyncedAt: 0 };

// Placeholder: the connection status arrives with the thread actions; until then nothing has synced.
export function useConnectionStatus(): SyncStatus {
  return NOT_YET_SYNCED;
}
export const useSyncStatus = useConnectionStatus;
