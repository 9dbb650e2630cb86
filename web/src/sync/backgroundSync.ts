/**
 * The sync manager's former name, kept so that code written against it still builds; new code
 * imports `./syncManager`.
 */
export {
  onSyncStatus,
  startBackgroundSync,
  stopBackgroundSync,
  syncAccount,
  triggerSync,
  type SyncPhase,
  type SyncProgress,
  type SyncStatus,
  type SyncStatusListener,
} from "./syncManager";
