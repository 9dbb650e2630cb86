/**
 * Code below the sync engine that needs an account synchronised asks here; the engine plugs itself
 * in as it loads. A window without the engine has no syncing to start, and the request is a no-op.
 */
type SyncStarter = (accountIds: string[]) => Promise<void>;

let startSync: SyncStarter = () => Promise.resolve();

/** Starts a sync of the accounts; settles as the engine's pass does. */
export function requestSync(accountIds: string[]): Promise<void> {
  return startSync(accountIds);
}

/** Called once by the sync engine. */
export function answerSyncRequestsWith(start: SyncStarter): void {
  startSync = start;
}
