/**
 * User actions on the mail of a Microsoft 365 account, carried to Graph.
 *
 * Exchange gives a message a new id whenever it moves, so an id stored a while ago may answer
 * "not found" while the message lives on elsewhere. A move and an attachment read look such a
 * message up again by its Message-ID and repeat the step once on the new id.
 */
import { upsertAttachment } from "../../core/data/attachments";
import { getDb } from "../../core/db/database";
import type { DbMessage } from "../../core/data/messages";
import { GraphClient, type GraphMailFolder } from "../../services/graph/graphClient";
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
} from "../../services/providerContract";
import type { ParsedMessage } from "../parsedMessage";
import { graphDeltaSync } from "./graphDelta";
import { graphFetchMessageBody, isGraphNotFound, recoverStaleMessageId } from "./graphMessageFetch";
import { graphInitialSync } from "./graphSync";

const TAG = "[GraphProvider]";

/** Display names of the system folders (English and Swedish mailboxes) and their special use. */
export const GRAPH_FOLDER_SPECIAL_USE: Readonly<Record<string, string | null>> = {
  Inbox: null,
  "Sent Items": "\\Sent",
  Drafts: "\\Drafts",
  "Deleted Items": "\\Trash",
  "Junk Email": "\\Junk",
  Archive: "\\Archive",
  Inkorgen: null,
  "Skickade objekt": "\\Sent",
  Utkast: "\\Drafts",
  "Borttagna objekt": "\\Trash",
  Skräppost: "\\Junk",
  Arkiv: "\\Archive",
};

/** Graph accepts these well-known names wherever it takes a folder id. */
export const SPECIAL_USE_WELL_KNOWN_FOLDER: Readonly<Record<string, string>> = {
  "\\Trash": "deleteditems",
  "\\Junk": "junkemail",
  "\\Sent": "sentitems",
  "\\Drafts": "drafts",
  "\\Archive": "archive",
};

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);
const tail = (id: string, n: number) => id.slice(-n);

/** A stored message row in the provider-neutral form; labels and attachments are not read. */
export function dbRowToParsedMessage(row: DbMessage): ParsedMessage {
  return {
    id: row.id,
    threadId: row.thread_id,
    fromAddress: row.from_address,
    fromName: row.from_name,
    toAddresses: row.to_addresses,
    ccAddresses: row.cc_addresses,
    bccAddresses: row.bcc_addresses,
    replyTo: row.reply_to,
    subject: row.subject,
    snippet: row.snippet ?? "",
    date: row.date,
    isRead: row.is_read === 1,
    isStarred: row.is_starred === 1,
    bodyHtml: row.body_html,
    bodyText: row.body_text,
    rawSize: row.raw_size ?? 0,
    internalDate: row.internal_date ?? row.date,
    labelIds: [],
    hasAttachments: false,
    attachments: [],
    listUnsubscribe: row.list_unsubscribe ?? null,
    listUnsubscribePost: row.list_unsubscribe_post ?? null,
    authResults: row.auth_results ?? null,
  };
}

export class GraphProvider implements EmailProvider {
  readonly type = "office365_api" as const;
  readonly client: GraphClient;
  private _folderCache: Map<string, GraphMailFolder> | null = null;

  constructor(readonly accountId: string) {
    this.client = new GraphClient(accountId);
  }

  // ---- folders ----

  async ensureFolderCache(): Promise<Map<string, GraphMailFolder>> {
    if (!this._folderCache) this._folderCache = new Map((await this.client.listMailFolders()).map((f) => [f.id, f]));
    return this._folderCache;
  }

  async listFolders(): Promise<ProviderFolder[]> {
    const all = await this.client.listMailFolders();
    // Hidden folders stay in the cache: a name resolution may still have to find them.
    this._folderCache = new Map(all.map((f) => [f.id, f]));
    return all
      .filter((f) => !f.isHidden)
      .map((f) => {
        const system = has(GRAPH_FOLDER_SPECIAL_USE, f.displayName);
        return {
          id: f.id,
          name: f.displayName,
          path: f.displayName,
          type: system ? "system" : "user",
          specialUse: system ? (GRAPH_FOLDER_SPECIAL_USE[f.displayName] ?? null) : null,
          delimiter: "/",
          messageCount: f.totalItemCount ?? 0,
          unreadCount: f.unreadItemCount ?? 0,
        };
      });
  }

  async createFolder(name: string, parent?: string): Promise<ProviderFolder> {
    let parentId: string | null = null;
    if (parent) {
      const cache = await this.ensureFolderCache();
      parentId = [...cache.values()].find((f) => f.displayName === parent)?.id ?? null;
    }
    const created = await this.client.createMailFolder(name, parentId);
    return { id: created.id, name: created.displayName, path: created.displayName, type: "user", specialUse: null, delimiter: "/", messageCount: 0, unreadCount: 0 };
  }

  async deleteFolder(folder: string): Promise<void> {
    await this.client.deleteMailFolder(await this.resolveFolderId(folder));
  }

  async renameFolder(folder: string, newName: string): Promise<void> {
    await this.client.renameMailFolder(await this.resolveFolderId(folder), newName);
  }

  resolveWellKnownFolderId(name: string): string {
    return name;
  }

  /** A label id, folder id, special-use flag or display name as the folder id Graph takes. */
  async resolveFolderId(folder: string): Promise<string> {
    const name = folder.startsWith("graph-") ? folder.slice("graph-".length) : folder;
    if (name.length > 30) return name;
    if (has(SPECIAL_USE_WELL_KNOWN_FOLDER, name)) return this.resolveWellKnownFolderId(SPECIAL_USE_WELL_KNOWN_FOLDER[name] as string);
    const cache = await this.ensureFolderCache();
    return [...cache.values()].find((f) => f.displayName === name)?.id ?? name;
  }

  // ---- synchronisation ----

  async initialSync(daysBack: number, progress?: SyncProgressListener): Promise<ProviderSyncResult> {
    const { deltaLink } = await graphInitialSync(this.accountId, daysBack, progress ? (p) => progress(p.phase, p.current, p.total) : undefined);
    return { messages: [], ...(deltaLink ? { latestSyncToken: deltaLink } : {}) };
  }

  async deltaSync(_syncToken: string): Promise<ProviderSyncResult> {
    const { newDeltaLink } = await graphDeltaSync(this.accountId);
    return { messages: [], ...(newDeltaLink ? { latestSyncToken: newDeltaLink } : {}) };
  }

  // ---- reading ----

  async fetchMessage(messageId: string): Promise<ParsedMessage> {
    const db = await getDb();
    const cached = await db.select<{ body_html: string | null; body_text: string | null; body_cached: number | null }>(
      "SELECT body_html, body_text, body_cached FROM messages WHERE account_id = $1 AND id = $2",
      [this.accountId, messageId],
    );
    const row = cached[0];
    if (row && row.body_cached === 1 && (!!row.body_html || !!row.body_text)) {
      const full = await db.select<DbMessage>("SELECT * FROM messages WHERE account_id = $1 AND id = $2", [this.accountId, messageId]);
      if (full[0]) return dbRowToParsedMessage(full[0]);
    }
    return graphFetchMessageBody(this.accountId, messageId);
  }

  async fetchAttachment(messageId: string, attachmentId: string): Promise<AttachmentData> {
    try {
      const a = await this.client.getAttachment(messageId, attachmentId);
      return { data: a.contentBytes ?? "", size: a.size ?? 0 };
    } catch (e) {
      if (!isGraphNotFound(e)) throw e;
      console.log(`${TAG} fetchAttachment 404 for msg ${tail(messageId, 20)} att ${tail(attachmentId, 20)} — attempting stale-ID recovery`);
      return this.recoverAndFetchAttachment(messageId, attachmentId, e);
    }
  }

  /** The attachment found again by file name (and content id, for inline parts) on the message's new id. */
  async recoverAndFetchAttachment(messageId: string, attachmentId: string, firstError: unknown): Promise<AttachmentData> {
    const rows = await (await getDb()).select<{ filename: string | null; content_id: string | null; is_inline: number | null }>(
      "SELECT filename, content_id, is_inline FROM attachments WHERE account_id = $1 AND message_id = $2 AND gmail_attachment_id = $3 LIMIT 1",
      [this.accountId, messageId, attachmentId],
    );
    const stored = rows[0];
    if (!stored || !stored.filename) {
      console.warn(`${TAG} fetchAttachment recovery: no local row found for ${tail(attachmentId, 20)}`);
      throw firstError;
    }
    const newId = await recoverStaleMessageId(this.accountId, messageId);
    if (!newId || newId === messageId) {
      console.warn(`${TAG} fetchAttachment recovery: no new message ID found for ${tail(messageId, 20)}`);
      throw firstError;
    }
    const listed = await this.client.listMessageAttachmentsMeta(newId);
    const wantsContentId = stored.is_inline === 1 && !!stored.content_id;
    const match = listed.find(
      (a) => a.name === stored.filename && !(wantsContentId && a.contentId && a.contentId !== stored.content_id),
    );
    if (!match?.id) {
      console.warn(`${TAG} fetchAttachment recovery: filename ${JSON.stringify(stored.filename)} not found on new message ${tail(newId, 20)}`);
      throw firstError;
    }
    const data = await this.client.getAttachment(newId, match.id);
    try {
      for (const a of listed) {
        if (!a.id) continue;
        await upsertAttachment({
          id: `${newId}:${a.id}`,
          messageId: newId,
          accountId: this.accountId,
          filename: a.name ?? null,
          mimeType: a.contentType ?? null,
          size: a.size ?? null,
          gmailAttachmentId: a.id,
          contentId: a.contentId ?? null,
          isInline: a.isInline === true,
        });
      }
    } catch (e) {
      console.warn(`${TAG} fetchAttachment recovery: attachment-row rewrite failed (recovery still succeeded):`, e);
    }
    console.log(`${TAG} fetchAttachment recovered: ${tail(attachmentId, 12)} → ${tail(match.id, 12)} (filename=${stored.filename})`);
    return { data: data.contentBytes ?? "", size: data.size ?? 0 };
  }

  async fetchRawMessage(messageId: string): Promise<string> {
    return JSON.stringify(await this.client.getMessageWithHeaders(messageId));
  }

  // ---- actions ----

  /** Moves one message; a stale id is recovered once and the move repeated on the new id. */
  async moveWithRecovery(messageId: string, destination: string): Promise<void> {
    try {
      await this.client.moveMessage(messageId, destination);
      return;
    } catch (e) {
      if (!isGraphNotFound(e)) throw e;
      const current = await recoverStaleMessageId(this.accountId, messageId);
      if (!current) throw e;
      await this.client.moveMessage(current, destination);
      console.log(`${TAG} move: förlegat id återhämtat (${tail(messageId, 12)} → ${tail(current, 12)})`);
    }
  }

  private async moveAll(messageIds: readonly string[], destination: string): Promise<void> {
    // One after another: the first message that cannot move ends the action, later ones stay.
    for (const id of messageIds) await this.moveWithRecovery(id, destination);
  }

  async archive(_threadId: string, messageIds: string[]): Promise<void> {
    const destination = "archive";
    console.log(`${TAG} archive: moving ${messageIds.length} message(s) to "${destination}"`);
    await this.moveAll(messageIds, destination);
  }

  async trash(_threadId: string, messageIds: string[]): Promise<void> {
    await this.moveAll(messageIds, "deleteditems");
  }

  async spam(_threadId: string, messageIds: string[], isSpam: boolean): Promise<void> {
    await this.moveAll(messageIds, isSpam ? "junkemail" : "inbox");
  }

  async moveToFolder(_threadId: string, messageIds: string[], folder: string): Promise<void> {
    await this.moveAll(messageIds, await this.resolveFolderId(folder));
  }

  async permanentDelete(_threadId: string, messageIds: string[]): Promise<void> {
    for (const id of messageIds) await this.client.deleteMessage(id);
  }

  async markRead(_threadId: string, messageIds: string[], read: boolean): Promise<void> {
    for (const id of messageIds) {
      try {
        await this.client.markAsRead(id, read);
      } catch (e) {
        if (!isGraphNotFound(e)) throw e;
        console.log(`${TAG} markRead: skipping 404 for ${tail(id, 20)}`);
      }
    }
  }

  async star(_threadId: string, messageIds: string[], starred: boolean): Promise<void> {
    for (const id of messageIds) await this.client.flagMessage(id, starred);
  }

  async addLabel(_threadId: string, _labelId: string): Promise<void> {
    console.warn(`${TAG} addLabel: not supported (Graph has no labels)`);
  }

  async removeLabel(_threadId: string, _labelId: string): Promise<void> {
    console.warn(`${TAG} removeLabel: not supported (Graph has no labels)`);
  }

  // ---- sending and drafts ----

  async sendMessage(rawMessage: string, _threadId?: string): Promise<SendResult> {
    await this.client.sendMimeMessage(rawMessage);
    // Graph's sendMail answers no id; the caller only needs one to tell this send apart.
    return { id: crypto.randomUUID() };
  }

  /** The draft on the server carries the composed message, so another device sees what was written. */
  async createDraft(rawMessage: string, _threadId?: string): Promise<DraftResult> {
    const draft = await this.client.createDraftFromMime(rawMessage);
    return { draftId: draft.id };
  }

  /** Graph cannot replace a draft's MIME content: the new version is made and the old one removed. */
  async updateDraft(draftId: string, rawMessage: string, _threadId?: string): Promise<DraftResult> {
    const draft = await this.client.createDraftFromMime(rawMessage);
    await this.client.deleteDraft(draftId);
    return { draftId: draft.id };
  }

  async deleteDraft(draftId: string): Promise<void> {
    await this.client.deleteDraft(draftId);
  }

  // ---- account ----

  async testConnection(): Promise<ConnectionTestResult> {
    try {
      const profile = await this.client.getProfile();
      return { success: true, message: `Connected as ${profile.mail ?? ""}` };
    } catch (e) {
      return { success: false, message: e instanceof Error ? e.message : "Unknown error" };
    }
  }

  async getProfile(): Promise<ProviderProfile> {
    const profile = await this.client.getProfile();
    return { email: profile.mail ?? "", ...(profile.displayName ? { name: profile.displayName } : {}) };
  }
}
