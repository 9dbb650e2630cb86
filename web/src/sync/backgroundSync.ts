/**
 * Placeholder for the sync engine, which replaces this module with the real one. Until then
 * every operation has nothing to do: no account is synchronised and no status ever arrives.
 */
export type SyncPhase = "messages" | "labels" | "threads" | "inbox_ready" | string;

export interface SyncProgress {
  phase: SyncPhase;
  current: number;
  total: number;
}

export type SyncStatus = "syncing" | "done" | "error";

export type SyncStatusListener = (accountId: string, status: SyncStatus, progress?: SyncProgress, error?: string) => void;

export async function startBackgroundSync(_accountIds: string[], _skipImmediate = false): Promise<void> {}

export function stopBackgroundSync(): void {}

export async function triggerSync(_accountIds: string[]): Promise<void> {}

export async function syncAccount(_accountId: string): Promise<void> {}

export function onSyncStatus(_listener: SyncStatusListener): () => void {
  return () => undefined;
}
