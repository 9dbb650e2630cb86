/**
 * Fetching the Microsoft 365 folders that have no synchronisation cursor yet.
 *
 * Stand-in until the Graph mail sync lands: there is no Graph client to fetch with, so the call
 * fails and its callers keep what they have.
 */

export interface MissingFoldersResult {
  /** Names of the folders fetched. */
  synced: string[];
  /** Messages stored over all of them. */
  totalStored: number;
}

export type FolderProgress = (folderName: string, index: number, count: number) => void;

export function graphSyncMissingFolders(
  _accountId: string,
  _progress?: FolderProgress,
  _labelId?: string,
): Promise<MissingFoldersResult> {
  return Promise.reject(new Error("not implemented"));
}
