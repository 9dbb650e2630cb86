/**
 * Keeps an OAuth account's access token usable: every user of a token asks here first, and an
 * expiring token is refreshed through the host. A refusal that only the user can cure flags the
 * account for re-consent instead of failing the same way on every sync.
 */
import {
  markAccountNeedsReauth,
  updateAccountAllTokens,
  updateAccountTokens,
  type DbAccount,
} from "../accounts/accounts";
import { refreshAccessToken, type TokenExchangeResult } from "./oauthFlow";
import { getOAuthProvider, type OAuthProviderConfig } from "./oauthProviders";

export const TOKEN_REFRESH_MARGIN_MS = 300_000;

export class ReauthRequiredError extends Error {
  override readonly name = "ReauthRequiredError";
  readonly accountId: string;
  readonly accountEmail: string;
  readonly reason: string;

  constructor(accountId: string, accountEmail: string, reason: string) {
    super(`Account ${accountEmail} needs re-authentication: ${reason}`);
    this.accountId = accountId;
    this.accountEmail = accountEmail;
    this.reason = reason;
  }
}

// Refusals after which a new refresh can never succeed: the grant was revoked or expired, the
// tenant demands consent or MFA again, or the app registration changed under the account.
const RECONSENT_MARKERS = [
  "invalid_grant",
  "consent_required",
  "interaction_required",
  "aadsts65001",
  "aadsts70008",
  "aadsts700082",
  "aadsts50173",
  "aadsts50076",
  "aadsts700003",
  "unauthorized_client",
];

export function isReconsentError(text: string): boolean {
  const t = text.toLowerCase();
  if (RECONSENT_MARKERS.some((m) => t.includes(m))) return true;
  // A scope that was removed from the registration or never granted needs the consent screen.
  return t.includes("invalid_request") && t.includes("scope");
}

interface Refreshed {
  accessToken: string;
  expiresAt: number;
  refreshToken: string | null;
}

interface Refresh {
  /** The refresh token this refresh spends. */
  spent: string;
  result: Promise<Refreshed>;
  settled: boolean;
}

// One refresh per account at a time in this window. A provider that rotates refresh tokens may
// refuse the old one once it has been spent, so a second refresh racing the first could flag a
// healthy account; the callers of an expiring token wait for the one refresh instead.
const refreshes = new Map<string, Refresh>();

/** Test seam: forget refreshes of earlier tests, as a new window would start. */
export function resetTokenRefreshesForTests(): void {
  refreshes.clear();
}

const isFresh = (expiresAt: number, now: number) => expiresAt * 1000 - now > TOKEN_REFRESH_MARGIN_MS;

function apply(account: DbAccount, r: Refreshed): string {
  account.access_token = r.accessToken;
  account.token_expires_at = r.expiresAt;
  if (r.refreshToken) account.refresh_token = r.refreshToken;
  return r.accessToken;
}

/**
 * The access token to use for `account`, refreshed first when it expires within five minutes.
 * After a refresh the row's `access_token` and `token_expires_at` hold the new values.
 */
export async function ensureFreshToken(account: DbAccount): Promise<string> {
  if (account.auth_method !== "oauth2" || !account.oauth_provider) {
    return account.access_token ?? account.imap_password ?? "";
  }
  if (!account.access_token) throw new Error(`OAuth account ${account.email} has no access token`);
  if (!account.refresh_token) throw new Error(`OAuth account ${account.email} has no refresh token`);
  if (isFresh(account.token_expires_at ?? 0, Date.now())) return account.access_token;

  const provider = getOAuthProvider(account.oauth_provider);
  if (!provider) throw new Error(`Unknown OAuth provider: ${account.oauth_provider}`);
  const clientId = account.oauth_client_id;
  if (!clientId) throw new Error(`OAuth account ${account.email} has no client ID`);

  // A row read before the refresh of the same token (still under way, or just done) takes its
  // outcome rather than spending that token a second time.
  const known = refreshes.get(account.id);
  if (known && known.spent === account.refresh_token) {
    if (!known.settled) return apply(account, await known.result);
    const done = await known.result;
    if (isFresh(done.expiresAt, Date.now())) return apply(account, done);
  }

  const refresh: Refresh = {
    spent: account.refresh_token,
    settled: false,
    result: refreshAndStore(account, provider, clientId),
  };
  refreshes.set(account.id, refresh);
  refresh.result.then(
    () => {
      refresh.settled = true;
    },
    () => {
      if (refreshes.get(account.id) === refresh) refreshes.delete(account.id);
    },
  );
  return apply(account, await refresh.result);
}

async function refreshAndStore(
  account: DbAccount,
  provider: OAuthProviderConfig,
  clientId: string,
): Promise<Refreshed> {
  const { id, email } = account;
  let tokens: TokenExchangeResult;
  try {
    tokens = await refreshAccessToken(provider, account.refresh_token as string, clientId, account.oauth_client_secret);
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    if (!isReconsentError(reason)) throw e;
    console.error(`[oauthTokenManager] Refresh token invalid for ${email} — flagging for re-auth:`, reason);
    try {
      await markAccountNeedsReauth(id, reason);
    } catch (writeError) {
      // The caller still learns that the account needs the user; the flag is set again next time.
      console.warn("[oauthTokenManager] Failed to persist reauth flag:", writeError);
    }
    throw new ReauthRequiredError(id, email, reason);
  }

  const expiresAt = Math.floor(Date.now() / 1000) + tokens.expires_in;
  const rotated = tokens.refresh_token ? tokens.refresh_token : null;
  // A provider that rotates refresh tokens expects the new one next time; keeping the old one
  // would force re-consent as soon as it lapses.
  if (rotated) await updateAccountAllTokens(id, tokens.access_token, rotated, expiresAt);
  else await updateAccountTokens(id, tokens.access_token, expiresAt);
  return { accessToken: tokens.access_token, expiresAt, refreshToken: rotated };
}
