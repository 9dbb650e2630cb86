/**
 * One Gmail client per account for this page, and the re-authorisation that replaces an
 * account's tokens in place. A client keeps the credentials in force when it was made; a new
 * setting reaches only clients made afterwards.
 */
import { getAccount, getAllAccounts, updateAccountAllTokens, type DbAccount } from "../../core/accounts/accounts";
import { unixSeconds } from "../../core/clock";
import { GmailClient, gmailClock } from "./gmailClient";
import { googleMyAccountOrigin } from "./googleConfig";
import { authorizeGoogleAccount, getClientId, getClientSecret } from "./googleSignIn";

export { GmailClient } from "./gmailClient";
export type { GmailLabel, GmailLabelChanges, GmailLabelColor, TokenInfo } from "./gmailClient";

/** The label calls a label store needs of a client; what a test stand-in has to offer. */
export type GmailLabelCalls = Pick<GmailClient, "accountId" | "createLabel" | "updateLabel" | "deleteLabel">;

const gmailClientCache = new Map<string, GmailClient>();
const replacedListeners = new Set<(accountId: string) => void>();

/**
 * Called with the account id whenever its tokens were replaced by a re-authorisation, so holders
 * of the old client (the provider registry) can let it go.
 */
export function onGmailClientReplaced(listener: (accountId: string) => void): () => void {
  replacedListeners.add(listener);
  return () => replacedListeners.delete(listener);
}

const normalizeEmail = (email: string) => email.trim().toLowerCase();

function clientFor(row: DbAccount, clientId: string, clientSecret: string): GmailClient {
  return new GmailClient(
    row.id,
    clientId,
    { accessToken: row.access_token ?? "", refreshToken: row.refresh_token ?? "", expiresAt: row.token_expires_at ?? 0 },
    clientSecret || null,
  );
}

/** The account's client: the cached one, else one made from the account row and cached. */
export async function getGmailClient(accountId: string): Promise<GmailClient> {
  const cached = gmailClientCache.get(accountId);
  if (cached) return cached;
  const [clientId, clientSecret] = await Promise.all([getClientId(), getClientSecret()]);
  const row = (await getAllAccounts()).find((a) => a.id === accountId);
  if (!row) throw new Error(`Account ${accountId} not found`);
  if (!row.access_token || !row.refresh_token) throw new Error(`Account ${accountId} has no tokens`);
  const client = clientFor(row, clientId, clientSecret);
  gmailClientCache.set(accountId, client);
  return client;
}

/** A fresh client for every active Gmail API account that holds both tokens. */
export async function initializeClients(): Promise<void> {
  const [accounts, clientId, clientSecret] = await Promise.all([getAllAccounts(), getClientId(), getClientSecret()]);
  for (const row of accounts) {
    if (row.provider !== "gmail_api" || !row.is_active || !row.access_token || !row.refresh_token) continue;
    gmailClientCache.set(row.id, clientFor(row, clientId, clientSecret));
  }
}

export function removeClient(accountId: string): void {
  gmailClientCache.delete(accountId);
}

/**
 * Signs the user in again and stores the new tokens; the account must come back as the same
 * address. Nothing is written, and the cache is untouched, unless the whole sign-in succeeded.
 */
export async function reauthorizeAccount(accountId: string, expectedEmail: string): Promise<void> {
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  const [clientId, clientSecret] = await Promise.all([getClientId(), getClientSecret()]);
  const { tokens, userInfo } = await authorizeGoogleAccount(clientId, clientSecret);
  if (normalizeEmail(userInfo.email ?? "") !== normalizeEmail(expectedEmail)) {
    throw new Error(`Signed in as ${userInfo.email}, but expected ${expectedEmail}. Please sign in with the correct account.`);
  }
  if (!tokens.refresh_token) {
    throw new Error(
      `Google did not return a refresh token. Please revoke app access at ${googleMyAccountOrigin()}/permissions and try again.`,
    );
  }
  const expiresAt = unixSeconds(gmailClock.now()) + Number(tokens.expires_in);
  await updateAccountAllTokens(accountId, tokens.access_token, tokens.refresh_token, expiresAt);
  gmailClientCache.set(
    accountId,
    new GmailClient(accountId, clientId, { accessToken: tokens.access_token, refreshToken: tokens.refresh_token, expiresAt }, clientSecret || null),
  );
  for (const listener of [...replacedListeners]) listener(accountId);
}

/** Test seam: the client `getGmailClient` answers for the account. */
export function setGmailClientForTests(accountId: string, client: GmailClient | GmailLabelCalls): void {
  gmailClientCache.set(accountId, client as GmailClient);
}

/** Test seam: forget every cached client. */
export function clearGmailClientsForTests(): void {
  gmailClientCache.clear();
}
