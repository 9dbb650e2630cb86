/**
 * The one road by which user actions reach an account's mailbox on the server, whatever kind of
 * account it is, and the registry that keeps one provider per account.
 *
 * Synchronisation does not come through here: the sync manager calls the engines directly.
 */
import { getAccount } from "../core/accounts/accounts";
import type { ParsedAttachment, ParsedMessage } from "../sync/parsedMessage";
import { GraphProvider } from "../sync/graph/graphProvider";
import { getGmailClient, onGmailClientReplaced } from "./google/gmailClients";
import { GmailProvider } from "./google/gmailProvider";
import { ImapProvider } from "./imap/imapProvider";
import type { EmailProvider } from "./providerContract";

export type { ParsedAttachment, ParsedMessage };
export type {
  AttachmentData,
  ConnectionTestResult,
  DraftResult,
  EmailProvider,
  ProviderFolder,
  ProviderKind,
  ProviderProfile,
  ProviderSyncResult,
  SendResult,
  SyncProgressListener,
} from "./providerContract";

const providerCache = new Map<string, EmailProvider>();

// A re-authorised Gmail account gets a new client; its provider must not act with the old tokens.
onGmailClientReplaced((accountId) => providerCache.delete(accountId));

/**
 * The account's provider, built on first use and kept until `removeProvider` or
 * `clearAllProviders`. A missing account fails with "Account " + id + " not found"; no failure is
 * cached, so the next call tries again.
 */
export async function getEmailProvider(accountId: string): Promise<EmailProvider> {
  const cached = providerCache.get(accountId);
  if (cached) return cached;
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  let provider: EmailProvider;
  switch (account.provider) {
    case "office365_api":
      provider = new GraphProvider(accountId);
      break;
    case "gmail_api":
      provider = new GmailProvider(accountId, await getGmailClient(accountId));
      break;
    default:
      provider = new ImapProvider(accountId);
  }
  providerCache.set(accountId, provider);
  return provider;
}

/** Forgets the account's provider; the next `getEmailProvider` builds a new one. */
export function removeProvider(accountId: string): void {
  providerCache.delete(accountId);
}

/**
 * After an account's connection settings changed: an IMAP provider caches the settings of password
 * accounts, which would otherwise keep the old password. Other providers read theirs every time.
 */
export function invalidateProviderConfig(accountId: string): void {
  const provider = providerCache.get(accountId);
  if (provider instanceof ImapProvider) provider.clearConfigCache();
}

export function clearAllProviders(): void {
  providerCache.clear();
}

/**
 * Test seam: `getEmailProvider` answers this provider for the account until it is removed or the
 * cache is cleared.
 */
export function setEmailProviderForTests(accountId: string, provider: EmailProvider): void {
  providerCache.set(accountId, provider);
}

/** Test seam: forget every provider. */
export function clearEmailProvidersForTests(): void {
  clearAllProviders();
}
