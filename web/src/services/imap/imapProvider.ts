/**
 * The email provider of IMAP/SMTP accounts: every account that is neither a Microsoft 365 nor a
 * Gmail API account. It addresses each message by folder and UID (both in its id), finds the
 * account's special folders from the labels the sync stored, sends through SMTP and keeps the
 * sent copy both locally and in the server's Sent folder.
 */
import { getAccount as readAccount, type DbAccount } from "../../core/accounts/accounts";
import { withTransaction } from "../../core/db/database";
import { getLabelImapPath } from "../../core/data/labels";
import { upsertMessage } from "../../core/data/messages";
import { resolveSpecialFolder } from "../../core/data/specialFolders";
import { getThreadLabelIds, setThreadLabels, upsertThread } from "../../core/data/threads";
import { ensureFreshToken } from "../../core/oauth/oauthTokenManager";
import { noteLocalSentCopy } from "../../core/syncDoneEvent";
import { filterSyncableFolders, mapFolderToLabel } from "../../sync/imap/folderLabels";
import {
  appendImapMessage,
  buildImapConfig,
  buildSmtpConfig,
  createImapFolder,
  deleteImapMessages,
  fetchImapAttachment,
  fetchImapMessageBody,
  fetchImapRawMessage,
  fetchNewImapUids,
  getImapFolderStatus,
  listImapFolders,
  moveImapMessages,
  sendSmtpEmail,
  setImapFlags,
  testImapConnection,
  testSmtpConnection,
} from "../../sync/imap/imapCommands";
import { imapDeltaSync, imapInitialSync, type ImapSyncProgress } from "../../sync/imap/imapSync";
import { imapMessageToParsedMessage } from "../../sync/imap/imapMessages";
import type { ImapConfig, SmtpConfig } from "../../sync/imap/imapTypes";
import type { ParsedMessage } from "../../sync/parsedMessage";
import type {
  AttachmentData,
  ConnectionTestResult,
  DraftResult,
  EmailProvider,
  ProviderFolder,
  ProviderProfile,
  ProviderSyncResult,
  SendResult,
  SyncProgressListener,
} from "../providerContract";
import {
  decodeBase64UrlText,
  extractAlternativeBodies,
  leadingUnits,
  parseRawHeaders,
  sentSnippet,
  splitFrom,
} from "./rawMessageText";

const LOG = "[IMAP]";
const SNIPPET_LENGTH = 200;
const LOCAL_HTML_LIMIT = 50_000;

export const DELETE_FOLDER_REFUSAL =
  "Deleting folders is not supported for IMAP accounts via the current command set. Please delete the folder directly on the mail server.";
export const RENAME_FOLDER_REFUSAL =
  "Renaming folders is not supported for IMAP accounts via the current command set. Please rename the folder directly on the mail server.";
const LABELS_UNSUPPORTED = "IMAP does not natively support labels. Use moveToFolder() to move messages between folders instead.";

export interface ParsedImapId {
  folder: string;
  uid: number;
}

/** One folder's share of an action, UIDs in the order they were given. */
export interface FolderGroup {
  folder: string;
  uids: number[];
}

/**
 * Folder and UID of "imap-" + account + "-" + folder + "-" + UID, null when the id is not of that
 * form. The UID is what follows the last "-", so folder names may contain "-".
 */
export function parseImapMessageId(messageId: string, prefix: string): ParsedImapId | null {
  if (!messageId.startsWith(prefix)) return null;
  const rest = messageId.slice(prefix.length);
  const dash = rest.lastIndexOf("-");
  if (dash < 0) return null;
  const folder = rest.slice(0, dash);
  const uid = Number.parseInt(rest.slice(dash + 1), 10);
  if (folder === "" || Number.isNaN(uid)) return null;
  return { folder, uid };
}

/** Ids the server never saw: "imap-sent-…" and "imap-draft-…" + the time and a random tail. */
export function generatedMessageId(kind: "sent" | "draft", now = Date.now()): string {
  return `imap-${kind}-${now}-${Math.random().toString(36).slice(2)}`;
}

/** Bytes of a base64 text: its length without white space, less the padding. */
export function base64DecodedSize(data: string): number {
  const compact = data.replace(/\s/g, "");
  if (compact === "") return 0;
  const padding = compact.endsWith("==") ? 2 : compact.endsWith("=") ? 1 : 0;
  return Math.floor((compact.length * 3) / 4) - padding;
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export class ImapProvider implements EmailProvider {
  readonly type = "imap" as const;
  private imapConfig: ImapConfig | null = null;
  private smtpConfig: SmtpConfig | null = null;

  constructor(readonly accountId: string) {}

  // ---- own operations

  /** Read afresh on every call: only the password settings are cached, never the row. */
  async getAccount(): Promise<DbAccount> {
    const account = await readAccount(this.accountId);
    if (!account) throw new Error(`Account ${this.accountId} not found`);
    return account;
  }

  // An OAuth account's settings carry a token that may have been refreshed since, so they are
  // rebuilt on every call; a password account's stay until `clearConfigCache`.
  async getImapConfig(): Promise<ImapConfig> {
    const account = await this.getAccount();
    if (account.auth_method === "oauth2") return buildImapConfig(account, await ensureFreshToken(account));
    this.imapConfig ??= buildImapConfig(account);
    return this.imapConfig;
  }

  async getSmtpConfig(): Promise<SmtpConfig> {
    const account = await this.getAccount();
    if (account.auth_method === "oauth2") return buildSmtpConfig(account, await ensureFreshToken(account));
    this.smtpConfig ??= buildSmtpConfig(account);
    return this.smtpConfig;
  }

  clearConfigCache(): void {
    this.imapConfig = null;
    this.smtpConfig = null;
  }

  parseImapMessageId(messageId: string, prefix = `imap-${this.accountId}-`): ParsedImapId | null {
    return parseImapMessageId(messageId, prefix);
  }

  groupByFolder(messageIds: readonly string[]): FolderGroup[] {
    const groups = new Map<string, number[]>();
    for (const id of messageIds) {
      const parsed = this.parseImapMessageId(id);
      if (!parsed) {
        console.warn(`${LOG} Skipping invalid IMAP message ID: ${id}`);
        continue;
      }
      const uids = groups.get(parsed.folder);
      if (uids) uids.push(parsed.uid);
      else groups.set(parsed.folder, [parsed.uid]);
    }
    return Array.from(groups, ([folder, uids]) => ({ folder, uids }));
  }

  /** The folder path of a label; a user label's id carries its path after "folder-". */
  async resolveFolderPath(labelId: string): Promise<string> {
    let stored: string | null = null;
    try {
      stored = await getLabelImapPath(this.accountId, labelId);
    } catch {
      stored = null;
    }
    if (stored) return stored;
    return labelId.startsWith("folder-") ? labelId.slice("folder-".length) : labelId;
  }

  private resolveSpecialFolderPath(specialUse: string, fallbackName: string): Promise<string> {
    return resolveSpecialFolder(this.accountId, specialUse, fallbackName);
  }

  private parseOrFail(messageId: string): ParsedImapId {
    const parsed = this.parseImapMessageId(messageId);
    if (!parsed) throw new Error(`Invalid IMAP message ID format: ${messageId}`);
    return parsed;
  }

  /**
   * Moves every group that is not already in the target; stops at the first failing group. The
   * target is resolved only when there is something to move.
   */
  private async moveGroups(messageIds: readonly string[], target: () => Promise<string>): Promise<void> {
    const config = await this.getImapConfig();
    const groups = this.groupByFolder(messageIds);
    if (groups.length === 0) return;
    const destination = await target();
    for (const group of groups) {
      if (group.folder === destination) continue;
      await moveImapMessages(config, group.folder, group.uids, destination);
    }
  }

  private async flagGroups(messageIds: readonly string[], flag: string, add: boolean): Promise<void> {
    const config = await this.getImapConfig();
    for (const group of this.groupByFolder(messageIds)) {
      await setImapFlags(config, group.folder, group.uids, [flag], add);
    }
  }

  /**
   * The local copy of a message just sent, so it shows among the sent mail before the next sync
   * brings the server's copy.
   */
  async saveSentMessageLocally(rawMessage: string, messageId: string, threadId?: string | null): Promise<void> {
    const text = decodeBase64UrlText(rawMessage);
    const headers = parseRawHeaders(text);
    const bodies = extractAlternativeBodies(text);
    const snippet = sentSnippet(text, bodies, SNIPPET_LENGTH);
    const from = headers.get("from") ?? "";
    const subject = headers.get("subject") ?? null;
    const now = Date.now();
    const useThread = threadId || messageId;

    // Read before the writes: the label set is replaced whole, so "SENT" is added to what is there.
    const existingLabels = threadId ? await getThreadLabelIds(this.accountId, threadId) : null;
    const { fromName, fromAddress } = splitFrom(from);

    // Thread, labels and message go together: a thread row without its message would be listed
    // with nobody as its sender.
    await withTransaction(async (tx) => {
      if (existingLabels) {
        if (!existingLabels.includes("SENT")) await setThreadLabels(this.accountId, useThread, [...existingLabels, "SENT"], tx);
      } else {
        await upsertThread(
          {
            id: useThread,
            accountId: this.accountId,
            subject,
            snippet,
            lastMessageAt: now,
            messageCount: 1,
            isRead: true,
            isStarred: false,
            isImportant: false,
            hasAttachments: /content-disposition:\s*attachment/i.test(text),
          },
          tx,
        );
        await setThreadLabels(this.accountId, useThread, ["SENT"], tx);
      }
      await upsertMessage(
        {
          id: messageId,
          accountId: this.accountId,
          threadId: useThread,
          fromAddress,
          fromName,
          toAddresses: headers.get("to") ?? "",
          ccAddresses: headers.get("cc") ?? null,
          bccAddresses: null,
          replyTo: null,
          subject,
          snippet,
          date: now,
          isRead: true,
          isStarred: false,
          bodyHtml: bodies.html === null ? null : leadingUnits(bodies.html, LOCAL_HTML_LIMIT),
          bodyText: bodies.text ?? snippet,
          rawSize: text.length,
          internalDate: now,
          messageIdHeader: headers.get("message-id") ?? null,
          referencesHeader: headers.get("references") ?? null,
          inReplyToHeader: headers.get("in-reply-to") ?? null,
        },
        tx,
      );
    });
  }

  // ---- the contract

  async listFolders(): Promise<ProviderFolder[]> {
    const config = await this.getImapConfig();
    const folders = filterSyncableFolders(await listImapFolders(config));
    return folders.map((folder) => {
      const label = mapFolderToLabel(folder);
      return {
        id: label.labelId,
        name: label.labelName,
        path: folder.path,
        type: label.type,
        specialUse: folder.special_use,
        delimiter: folder.delimiter,
        messageCount: folder.exists,
        unreadCount: folder.unseen,
      };
    });
  }

  /**
   * `parentPath` may be a listed folder's display path or its server name (label rows keep the
   * latter). The new path is built from the decoded display path because the host encodes a
   * non-ASCII path itself: an encoded parent would be encoded a second time and name a folder
   * that does not exist.
   */
  async createFolder(name: string, parentPath?: string): Promise<ProviderFolder> {
    const config = await this.getImapConfig();
    let fullPath = name;
    let delimiter = "/";
    if (parentPath) {
      const folders = await listImapFolders(config);
      const parent = folders.find((f) => f.path === parentPath) ?? folders.find((f) => f.raw_path === parentPath);
      delimiter = parent?.delimiter ? parent.delimiter : "/";
      fullPath = `${parent ? parent.path : parentPath}${delimiter}${name}`;
    }
    await createImapFolder(config, fullPath);
    return {
      id: `folder-${fullPath}`,
      name,
      path: fullPath,
      type: "user",
      specialUse: null,
      delimiter,
      messageCount: 0,
      unreadCount: 0,
    };
  }

  deleteFolder(_folderId: string): Promise<void> {
    return Promise.reject(new Error(DELETE_FOLDER_REFUSAL));
  }

  renameFolder(_folderId: string, _newName: string): Promise<void> {
    return Promise.reject(new Error(RENAME_FOLDER_REFUSAL));
  }

  async initialSync(daysBack: number, progress?: SyncProgressListener): Promise<ProviderSyncResult> {
    const result = await imapInitialSync(
      this.accountId,
      daysBack,
      progress ? (p: ImapSyncProgress) => progress(p.phase, p.current, p.total) : undefined,
    );
    return { messages: result.messages };
  }

  async deltaSync(_syncToken: string): Promise<ProviderSyncResult> {
    const result = await imapDeltaSync(this.accountId);
    return { messages: result.messages };
  }

  async fetchMessage(messageId: string): Promise<ParsedMessage> {
    const { folder, uid } = this.parseOrFail(messageId);
    const config = await this.getImapConfig();
    const message = await fetchImapMessageBody(config, folder, uid);
    const { parsed } = imapMessageToParsedMessage(message, this.accountId, folder);
    return { ...parsed, id: messageId };
  }

  async fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData> {
    const { folder, uid } = this.parseOrFail(messageId);
    const config = await this.getImapConfig();
    const data = await fetchImapAttachment(config, folder, uid, attachmentId);
    return { data, size: base64DecodedSize(data) };
  }

  async fetchRawMessage(messageId: string): Promise<string> {
    const { folder, uid } = this.parseOrFail(messageId);
    const config = await this.getImapConfig();
    return fetchImapRawMessage(config, folder, uid);
  }

  archive(_threadId: string, messageIds: string[]): Promise<void> {
    return this.moveGroups(messageIds, () => this.resolveSpecialFolderPath("\\Archive", "Archive"));
  }

  trash(_threadId: string, messageIds: string[]): Promise<void> {
    return this.moveGroups(messageIds, () => this.resolveSpecialFolderPath("\\Trash", "Trash"));
  }

  spam(_threadId: string, messageIds: string[], isSpam: boolean): Promise<void> {
    return this.moveGroups(messageIds, () =>
      isSpam ? this.resolveSpecialFolderPath("\\Junk", "Junk") : Promise.resolve("INBOX"),
    );
  }

  moveToFolder(_threadId: string, messageIds: string[], folderId: string): Promise<void> {
    return this.moveGroups(messageIds, () => this.resolveFolderPath(folderId));
  }

  async permanentDelete(_threadId: string, messageIds: string[]): Promise<void> {
    const config = await this.getImapConfig();
    for (const group of this.groupByFolder(messageIds)) await deleteImapMessages(config, group.folder, group.uids);
  }

  markRead(_threadId: string, messageIds: string[], read: boolean): Promise<void> {
    return this.flagGroups(messageIds, "Seen", read);
  }

  star(_threadId: string, messageIds: string[], starred: boolean): Promise<void> {
    return this.flagGroups(messageIds, "Flagged", starred);
  }

  async addLabel(_threadId: string, _labelId: string): Promise<void> {
    console.warn(`${LOG} ${LABELS_UNSUPPORTED}`);
  }

  async removeLabel(_threadId: string, _labelId: string): Promise<void> {
    console.warn(`${LOG} ${LABELS_UNSUPPORTED}`);
  }

  /** Succeeds once SMTP has taken the message; the local and the Sent-folder copies are best-effort. */
  async sendMessage(rawMessage: string, threadId?: string): Promise<SendResult> {
    const result = await sendSmtpEmail(await this.getSmtpConfig(), rawMessage);
    if (!result.success) throw new Error(`SMTP send failed: ${result.message}`);
    const id = generatedMessageId("sent");
    noteLocalSentCopy();
    try {
      await this.saveSentMessageLocally(rawMessage, id, threadId);
    } catch (e) {
      console.warn(`${LOG} Failed to save sent message to local DB:`, e);
    }
    try {
      const config = await this.getImapConfig();
      const sent = await this.resolveSpecialFolderPath("\\Sent", "Sent");
      await appendImapMessage(config, sent, rawMessage, "(\\Seen)");
    } catch (e) {
      console.error(`${LOG} Failed to copy sent message to Sent folder on server:`, e);
    }
    return { id };
  }

  /**
   * Answers the appended message's own IMAP id when the server shows exactly one new UID in Drafts,
   * so a later update or delete can remove it; otherwise (a server without a usable status, or
   * another client appending at the same moment) a generated id that names no server message.
   */
  async createDraft(rawMessage: string, _threadId?: string): Promise<DraftResult> {
    const config = await this.getImapConfig();
    const drafts = await this.resolveSpecialFolderPath("\\Drafts", "Drafts");
    let uidNext: number | null = null;
    try {
      uidNext = (await getImapFolderStatus(config, drafts)).uidnext;
    } catch {
      uidNext = null;
    }
    await appendImapMessage(config, drafts, rawMessage, "(\\Draft)");
    if (uidNext !== null && uidNext > 0) {
      try {
        const fresh = await fetchNewImapUids(config, drafts, uidNext - 1);
        if (fresh.length === 1) return { draftId: `imap-${this.accountId}-${drafts}-${fresh[0]}` };
      } catch {
        // The draft is stored; only its server id is unknown.
      }
    }
    return { draftId: generatedMessageId("draft") };
  }

  async updateDraft(draftId: string, rawMessage: string, threadId?: string): Promise<DraftResult> {
    try {
      await this.deleteDraft(draftId);
    } catch {
      // A draft already gone from the server must not keep its new version from being stored.
    }
    return this.createDraft(rawMessage, threadId);
  }

  async deleteDraft(draftId: string): Promise<void> {
    const parsed = this.parseImapMessageId(draftId);
    if (!parsed) {
      console.warn(
        `${LOG} Draft ${draftId} has a generated ID and cannot be deleted from server. It will be cleaned up on next sync.`,
      );
      return;
    }
    const config = await this.getImapConfig();
    await deleteImapMessages(config, parsed.folder, [parsed.uid]);
  }

  async testConnection(): Promise<ConnectionTestResult> {
    let imapAnswer: string;
    try {
      imapAnswer = await testImapConnection(await this.getImapConfig());
    } catch (e) {
      return { success: false, message: `IMAP connection failed: ${messageOf(e)}` };
    }
    try {
      const smtp = await testSmtpConnection(await this.getSmtpConfig());
      if (!smtp.success) return { success: false, message: `IMAP OK, but SMTP failed: ${smtp.message}` };
    } catch (e) {
      return { success: false, message: `IMAP OK, but SMTP failed: ${messageOf(e)}` };
    }
    return { success: true, message: `Connected: ${imapAnswer}` };
  }

  async getProfile(): Promise<ProviderProfile> {
    const account = await this.getAccount();
    return account.display_name === null ? { email: account.email } : { email: account.email, name: account.display_name };
  }
}
