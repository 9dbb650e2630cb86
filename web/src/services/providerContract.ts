/**
 * What every kind of account's provider answers to: the contract between the registry of
 * `emailProviders.ts` and the providers it builds, apart from both so neither imports the other.
 */
import type { ParsedMessage } from "../sync/parsedMessage";

/** A folder (IMAP folder, Graph mail folder or Gmail label) as a provider answers it. */
export interface ProviderFolder {
  /** The label id the rest of the application uses for it. */
  id: string;
  name: string;
  /** IMAP: the folder's decoded path; Graph: the display name; Gmail: the label name. */
  path: string;
  type: string;
  specialUse: string | null;
  delimiter: string;
  messageCount: number;
  unreadCount: number;
}

export interface ProviderSyncResult {
  messages: ParsedMessage[];
  latestSyncToken?: string;
}

/**
 * `data` is base64: standard alphabet from IMAP and Graph, URL-safe from Gmail, so a caller maps
 * "-" to "+" and "_" to "/" before decoding any of them.
 */
export interface AttachmentData {
  data: string;
  size: number;
}

export interface SendResult {
  id: string;
}

export interface DraftResult {
  draftId: string;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
}

export interface ProviderProfile {
  email: string;
  name?: string;
}

export type ProviderKind = "imap" | "office365_api" | "gmail_api";

export type SyncProgressListener = (phase: string, current: number, total: number) => void;

/**
 * The server-side operations on one account's mail. Each rejects with the server's or the host's
 * failure as it came (the host's is a plain string), except `testConnection`, which never rejects.
 *
 * Callers that want an action to reach every kind of account pass both the thread id and the
 * thread's message ids: IMAP and Graph act on the messages, Gmail on the thread.
 */
export interface EmailProvider {
  readonly accountId: string;
  readonly type: ProviderKind;
  listFolders(): Promise<ProviderFolder[]>;
  /** `parent`: the parent's folder path for IMAP, its name for the others. */
  createFolder(name: string, parent?: string): Promise<ProviderFolder>;
  deleteFolder(folderId: string): Promise<void>;
  renameFolder(folderId: string, newName: string): Promise<void>;
  initialSync(daysBack: number, progress?: SyncProgressListener): Promise<ProviderSyncResult>;
  deltaSync(syncToken: string): Promise<ProviderSyncResult>;
  fetchMessage(messageId: string): Promise<ParsedMessage>;
  /** `attachmentId` is the attachment's `gmailAttachmentId`. */
  fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData>;
  fetchRawMessage(messageId: string): Promise<string>;
  archive(threadId: string, messageIds: string[]): Promise<void>;
  trash(threadId: string, messageIds: string[]): Promise<void>;
  permanentDelete(threadId: string, messageIds: string[]): Promise<void>;
  markRead(threadId: string, messageIds: string[], read: boolean): Promise<void>;
  star(threadId: string, messageIds: string[], starred: boolean): Promise<void>;
  /** With isSpam false the messages go back to the inbox. */
  spam(threadId: string, messageIds: string[], isSpam: boolean): Promise<void>;
  /** `folderId` is a label id of the account. */
  moveToFolder(threadId: string, messageIds: string[], folderId: string): Promise<void>;
  addLabel(threadId: string, labelId: string): Promise<void>;
  removeLabel(threadId: string, labelId: string): Promise<void>;
  /** `rawMessage` is the finished message in URL-safe base64 without "=". */
  sendMessage(rawMessage: string, threadId?: string): Promise<SendResult>;
  createDraft(rawMessage: string, threadId?: string): Promise<DraftResult>;
  /** The answered id may differ from the given one. */
  updateDraft(draftId: string, rawMessage: string, threadId?: string): Promise<DraftResult>;
  deleteDraft(draftId: string): Promise<void>;
  testConnection(): Promise<ConnectionTestResult>;
  getProfile(): Promise<ProviderProfile>;
}
