/**
 * Placeholder for the email provider registry. The change that brings the IMAP, Gmail and
 * Microsoft Graph providers replaces this module in place, keeping `EmailProvider`,
 * `ProviderFolder` and `getEmailProvider` as they are declared here. Until then a provider is
 * only available when one was registered for the account through the test seam.
 */

/** A folder as a provider answers it. */
export interface ProviderFolder {
  id: string;
  name: string;
  path: string;
  type: string;
  specialUse: string | null;
  delimiter: string;
  messageCount: number;
  unreadCount: number;
}

/**
 * The server-side operations on one account's mail. Each resolves once the server has applied
 * the change and rejects with an error whose text carries the provider's failure.
 */
export interface EmailProvider {
  archive(threadId: string, messageIds: string[]): Promise<void>;
  trash(threadId: string, messageIds: string[]): Promise<void>;
  permanentDelete(threadId: string, messageIds: string[]): Promise<void>;
  markRead(threadId: string, messageIds: string[], read: boolean): Promise<void>;
  star(threadId: string, messageIds: string[], starred: boolean): Promise<void>;
  /** With isSpam false the messages go back to the inbox. */
  spam(threadId: string, messageIds: string[], isSpam: boolean): Promise<void>;
  moveToFolder(threadId: string, messageIds: string[], folderPath: string): Promise<void>;
  addLabel(threadId: string, labelId: string): Promise<void>;
  removeLabel(threadId: string, labelId: string): Promise<void>;
  /** `raw` is the whole message in URL-safe base64 without padding. */
  sendMessage(raw: string, threadId?: string): Promise<{ id: string }>;
  createDraft(raw: string, threadId?: string): Promise<{ draftId: string }>;
  updateDraft(draftId: string, raw: string, threadId?: string): Promise<{ draftId: string }>;
  deleteDraft(draftId: string): Promise<void>;
  /** `data` is the content in standard base64. */
  fetchAttachment(messageId: string, attachmentId: string): Promise<{ data: string; size: number }>;
  createFolder(name: string, parentPath?: string): Promise<ProviderFolder>;
  renameFolder(id: string, newName: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
}

const registered = new Map<string, EmailProvider>();

/** The account's provider. */
export async function getEmailProvider(accountId: string): Promise<EmailProvider> {
  const provider = registered.get(accountId);
  if (provider) return provider;
  throw new Error("not implemented: getEmailProvider");
}

/** Test seam: the provider `getEmailProvider` answers for the account. */
export function setEmailProviderForTests(accountId: string, provider: EmailProvider): void {
  registered.set(accountId, provider);
}

/** Test seam: forget every registered provider. */
export function clearEmailProvidersForTests(): void {
  registered.clear();
}
