/**
 * Signs a flagged account in again and puts it back into syncing. Loaded on demand by the
 * re-consent prompt: most sessions never need it.
 */
import { clearAccountReauthFlag, getAccount, updateAccountAllTokens } from "../accounts/accounts";
import { requestSync } from "../syncRequests";
import { LEGACY_MICROSOFT_CLIENT_ID, MICROSOFT_CLIENT_ID } from "./oauthConfig";
import { runOAuthFlow } from "./oauthFlow";
import { getOAuthProvider } from "./oauthProviders";

export class ReauthMismatchError extends Error {
  override readonly name = "ReauthMismatchError";

  constructor(signedIn: string, expected: string) {
    super(
      `Du loggade in som "${signedIn}" men kontot är "${expected}". ` +
        "Logga in med rätt konto eller ta bort kontot och lägg till det på nytt.",
    );
  }
}

export async function reauthAccount(accountId: string): Promise<void> {
  const account = await getAccount(accountId);
  if (!account) throw new Error(`Account ${accountId} not found`);
  const { email } = account;
  if (!account.oauth_provider || !account.oauth_client_id) {
    throw new Error(
      `Account ${email} has no OAuth provider metadata — can't re-authenticate automatically. Remove and re-add the account.`,
    );
  }
  const provider = getOAuthProvider(account.oauth_provider);
  if (!provider) throw new Error(`Unknown OAuth provider: ${account.oauth_provider}`);

  // Accounts made under the earlier Microsoft registration move to the current one when they sign
  // in again; the old registration may no longer be granted. Without a current id configured they
  // keep the one they have.
  const migrating =
    provider.id === "microsoft" &&
    LEGACY_MICROSOFT_CLIENT_ID !== "" &&
    MICROSOFT_CLIENT_ID !== "" &&
    account.oauth_client_id === LEGACY_MICROSOFT_CLIENT_ID;
  const clientId = migrating ? MICROSOFT_CLIENT_ID : account.oauth_client_id;

  const { tokens, userInfo } = await runOAuthFlow(provider, clientId, account.oauth_client_secret);

  // Storing another mailbox's tokens under this account would sync the wrong mail into it.
  if (userInfo.email && userInfo.email.toLowerCase() !== email.toLowerCase()) {
    throw new ReauthMismatchError(userInfo.email, email);
  }
  if (!tokens.refresh_token) {
    throw new Error(
      "OAuth-svaret saknar refresh_token. Se till att 'offline_access' finns i scopes och att du godkände begäran.",
    );
  }

  const expiresAt = Math.floor(Date.now() / 1000) + tokens.expires_in;
  await updateAccountAllTokens(
    accountId,
    tokens.access_token,
    tokens.refresh_token,
    expiresAt,
    migrating ? MICROSOFT_CLIENT_ID : undefined,
  );
  if (migrating) {
    console.info(`[reauth] Account ${email} moved from the earlier Microsoft app registration to the current one`);
  }
  await clearAccountReauthFlag(accountId);

  void (async () => {
    try {
      await requestSync([accountId]);
    } catch (e) {
      console.warn("[reauth] Triggered sync failed:", e);
    }
  })();
}
