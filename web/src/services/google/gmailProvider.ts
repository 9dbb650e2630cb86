/**
 * The mail provider of Gmail API accounts. Folders are labels, and every action works on the
 * whole thread by adding and removing label ids, as Gmail itself does; the message ids the
 * contract passes are not needed.
 *
 * The sync manager does not come through here: the Gmail sync engine reads the client directly.
 */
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
} from "../providerContract";
import type { GmailClient, GmailDraft, GmailLabel } from "./gmailClient";
import { base64UrlToBytes, gmailMessageToParsedMessage, gmailSpecialUse } from "./gmailMessageParser";

export function labelToFolder(label: GmailLabel): ProviderFolder {
  const system = label.type === "system";
  return {
    id: label.id,
    name: label.name,
    path: label.name,
    type: system ? "system" : "user",
    specialUse: system ? gmailSpecialUse(label.id) : null,
    delimiter: "/",
    messageCount: label.messagesTotal ?? 0,
    unreadCount: label.messagesUnread ?? 0,
  };
}

export class GmailProvider implements EmailProvider {
  readonly type = "gmail_api" as const;

  constructor(
    readonly accountId: string,
    readonly client: GmailClient,
  ) {}

  async listFolders(): Promise<ProviderFolder[]> {
    const { labels } = await this.client.listLabels();
    return (labels ?? []).map(labelToFolder);
  }

  async createFolder(name: string, parent?: string): Promise<ProviderFolder> {
    const label = await this.client.createLabel(parent ? `${parent}/${name}` : name);
    return { id: label.id, name: label.name, path: label.name, type: "user", specialUse: null, delimiter: "/", messageCount: 0, unreadCount: 0 };
  }

  async deleteFolder(folderId: string): Promise<void> {
    await this.client.deleteLabel(folderId);
  }

  async renameFolder(folderId: string, newName: string): Promise<void> {
    await this.client.updateLabel(folderId, { name: newName });
  }

  async initialSync(): Promise<ProviderSyncResult> {
    const profile = await this.client.getProfile();
    return { messages: [], latestSyncToken: profile.historyId };
  }

  /**
   * The messages added since the history id. A message gone again before it could be read (its
   * fetch answers 404) is left out rather than failing the whole call.
   */
  async deltaSync(syncToken: string): Promise<ProviderSyncResult> {
    const messages: ParsedMessage[] = [];
    let cursor = syncToken;
    let pageToken: string | undefined;
    do {
      const page = await this.client.getHistory(syncToken, ["messageAdded", "messageDeleted", "labelAdded", "labelRemoved"], pageToken);
      cursor = page.historyId;
      for (const entry of page.history ?? []) {
        for (const added of entry.messagesAdded ?? []) {
          try {
            messages.push(gmailMessageToParsedMessage(await this.client.getMessage(added.message.id, "full")));
          } catch (e) {
            if (!(e instanceof Error) || !e.message.startsWith("Gmail API error: 404")) throw e;
          }
        }
      }
      pageToken = page.nextPageToken;
    } while (pageToken);
    return { messages, latestSyncToken: cursor };
  }

  async fetchMessage(messageId: string): Promise<ParsedMessage> {
    return gmailMessageToParsedMessage(await this.client.getMessage(messageId, "full"));
  }

  async fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData> {
    const answer = await this.client.getAttachment(messageId, attachmentId);
    return { data: answer.data, size: answer.size };
  }

  /** The source with one character per byte: the caller's MIME reader decodes the charsets. */
  async fetchRawMessage(messageId: string): Promise<string> {
    const message = await this.client.getMessage(messageId, "raw");
    let out = "";
    for (const b of base64UrlToBytes(message.raw ?? "")) out += String.fromCharCode(b);
    return out;
  }

  async archive(threadId: string): Promise<void> {
    await this.client.modifyThread(threadId, null, ["INBOX"]);
  }

  async trash(threadId: string): Promise<void> {
    await this.client.modifyThread(threadId, ["TRASH"], ["INBOX"]);
  }

  async permanentDelete(threadId: string): Promise<void> {
    await this.client.deleteThread(threadId);
  }

  async markRead(threadId: string, _messageIds: string[], read: boolean): Promise<void> {
    await (read ? this.client.modifyThread(threadId, null, ["UNREAD"]) : this.client.modifyThread(threadId, ["UNREAD"], null));
  }

  async star(threadId: string, _messageIds: string[], starred: boolean): Promise<void> {
    await (starred ? this.client.modifyThread(threadId, ["STARRED"], null) : this.client.modifyThread(threadId, null, ["STARRED"]));
  }

  async spam(threadId: string, _messageIds: string[], isSpam: boolean): Promise<void> {
    await (isSpam ? this.client.modifyThread(threadId, ["SPAM"], ["INBOX"]) : this.client.modifyThread(threadId, ["INBOX"], ["SPAM"]));
  }

  async moveToFolder(threadId: string, _messageIds: string[], folderId: string): Promise<void> {
    await this.client.modifyThread(threadId, [folderId], null);
  }

  async addLabel(threadId: string, labelId: string): Promise<void> {
    await this.client.modifyThread(threadId, [labelId], null);
  }

  async removeLabel(threadId: string, labelId: string): Promise<void> {
    await this.client.modifyThread(threadId, null, [labelId]);
  }

  async sendMessage(rawMessage: string, threadId?: string): Promise<SendResult> {
    const sent = await this.client.sendMessage(rawMessage, threadId);
    return { id: sent.id };
  }

  async createDraft(rawMessage: string, threadId?: string): Promise<DraftResult> {
    return { draftId: (await this.client.createDraft(rawMessage, threadId)).id };
  }

  async updateDraft(draftId: string, rawMessage: string, threadId?: string): Promise<DraftResult> {
    return { draftId: (await this.client.updateDraft(draftId, rawMessage, threadId)).id };
  }

  async deleteDraft(draftId: string): Promise<void> {
    await this.client.deleteDraft(draftId);
  }

  /** Gmail names a draft apart from its message, so callers holding a stored message look its draft up here. */
  listDrafts(): Promise<GmailDraft[]> {
    return this.client.listDrafts();
  }

  async testConnection(): Promise<ConnectionTestResult> {
    try {
      const profile = await this.client.getProfile();
      return { success: true, message: `Connected as ${profile.emailAddress}` };
    } catch (e) {
      const message = e instanceof Error ? e.message : typeof e === "string" ? e : "";
      return { success: false, message: message || "Unknown connection error" };
    }
  }

  async getProfile(): Promise<ProviderProfile> {
    return { email: (await this.client.getProfile()).emailAddress };
  }
}
