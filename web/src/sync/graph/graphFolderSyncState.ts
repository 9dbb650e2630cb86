/**
 * Placeholder for the per-folder sync state of Microsoft 365 accounts, which the Graph change
 * replaces with the real one. No Graph account is synchronised before then, so there is no state
 * to clear.
 */
export async function clearFolderSyncStates(_accountId: string): Promise<void> {}
