/**
 * The IMAP sync engine: what the sync manager, the IMAP provider and the main window call. The
 * conversion and body fetch live in their own module and are offered here with the engine.
 */
export {
  imapFetchAndStoreMessageBody,
  imapMessageToParsedMessage,
  type ConvertedImapMessage,
} from "./imapMessages";
export {
  computeSinceDate,
  formatImapDate,
  isConnectionError,
  setSyncClockForTests,
  type DeltaSyncResult,
  type ImapSyncProgress,
  type SyncClock,
} from "./imapSyncShared";
export { imapInitialSync } from "./imapInitialSync";
export { imapDeltaSync, fetchFolderMessages, reconcileFolderFlags, storeDeltaThreads } from "./imapDeltaSync";
