/**
 * Sign-in with a mail provider through the system browser: an authorisation-code grant with PKCE
 * whose redirect lands on a loopback listener of the host, then the token exchange (also made by
 * the host) and the user's identity.
 */
import { invoke } from "../../host";
import { fetch as hostFetch } from "../../host/http";
import { openUrl } from "../../host/opener";
import { OAUTH_CALLBACK_PORT, type OAuthProviderConfig } from "./oauthProviders";
import { createCodeChallenge, createCodeVerifier, createState } from "./pkce";

/** The token endpoint's answer as the host reads it; absent optional fields arrive as null. */
export interface TokenExchangeResult {
  access_token: string;
  refresh_token: string | null;
  expires_in: number;
  token_type: string;
  scope: string | null;
  id_token: string | null;
}

export interface OAuthUserInfo {
  email: string;
  name: string;
  picture?: string;
}

export interface OAuthSignInResult {
  tokens: TokenExchangeResult;
  userInfo: OAuthUserInfo;
}

export interface OAuthServerInfo {
  server_id: number;
  port: number;
}

export interface OAuthCallbackResult {
  code: string;
  state: string;
}

export const STATE_MISMATCH = "OAuth state mismatch — possible CSRF attack. Please try again.";

const joinedScopes = (provider: OAuthProviderConfig) => provider.scopes.join(" ");
const secretOrNull = (secret: string | null | undefined) => (secret ? secret : null);

function authorizationUrl(
  provider: OAuthProviderConfig,
  clientId: string,
  redirectUri: string,
  state: string,
  challenge: string,
): string {
  const params = new URLSearchParams([
    ["client_id", clientId],
    ["redirect_uri", redirectUri],
    ["response_type", "code"],
    ["scope", joinedScopes(provider)],
    ["state", state],
  ]);
  if (provider.usePkce) {
    params.append("code_challenge", challenge);
    params.append("code_challenge_method", "S256");
  }
  if (provider.id === "microsoft") {
    // Without select_account a browser signed in to one Microsoft account silently reuses it,
    // and the user cannot add a second one.
    params.append("prompt", "select_account");
    params.append("response_mode", "query");
  }
  return `${provider.authUrl}?${params.toString()}`;
}

/**
 * Signs the user in with `provider`. Rejects with the host's text unchanged when binding,
 * waiting or the exchange fails (for instance "OAuth timed out — please try again").
 */
export async function runOAuthFlow(
  provider: OAuthProviderConfig,
  clientId: string,
  clientSecret?: string | null,
): Promise<OAuthSignInResult> {
  const verifier = createCodeVerifier();
  const challenge = await createCodeChallenge(verifier);
  const state = createState();

  const server = await invoke<OAuthServerInfo>("oauth_bind_server", { preferredPort: OAUTH_CALLBACK_PORT, state });
  // The host may have bound another port than the one asked for; the redirect names the real
  // one. No path, not even "/": the registered redirect URIs are compared as exact texts.
  const redirectUri = `http://localhost:${server.port}`;
  const url = authorizationUrl(provider, clientId, redirectUri, state, challenge);

  // The wait is in place before the browser has the URL, so a redirect that comes back at once
  // still finds someone collecting it.
  const waiting = invoke<OAuthCallbackResult>("oauth_wait_result", { serverId: server.server_id });
  // When the opener refuses, this wait is abandoned and ends at the host's deadline unobserved.
  waiting.catch(() => undefined);
  await openUrl(url);
  const callback = await waiting;

  // The host already ignores redirects with a foreign state; this guards the answer itself.
  if (callback.state !== state) throw new Error(STATE_MISMATCH);

  const tokens = await exchangeCodeForTokens(provider, callback.code, clientId, redirectUri, verifier, clientSecret);
  const userInfo = await fetchOAuthUserInfo(provider, tokens);
  return { tokens, userInfo };
}

export function exchangeCodeForTokens(
  provider: OAuthProviderConfig,
  code: string,
  clientId: string,
  redirectUri: string,
  codeVerifier: string,
  clientSecret?: string | null,
): Promise<TokenExchangeResult> {
  return invoke<TokenExchangeResult>("oauth_exchange_token", {
    tokenUrl: provider.tokenUrl,
    code,
    clientId,
    redirectUri,
    codeVerifier: provider.usePkce ? codeVerifier : null,
    clientSecret: secretOrNull(clientSecret),
    // Microsoft's v2 endpoint wants the scopes again to decide which resource the token is for.
    scope: provider.id === "microsoft" ? joinedScopes(provider) : null,
  });
}

/** Refreshes an access token through the host; scopes are never resent, so the grant stays as consented. */
export function refreshAccessToken(
  provider: OAuthProviderConfig,
  refreshToken: string,
  clientId: string,
  clientSecret?: string | null,
): Promise<TokenExchangeResult> {
  return invoke<TokenExchangeResult>("oauth_refresh_token", {
    tokenUrl: provider.tokenUrl,
    refreshToken,
    clientId,
    clientSecret: secretOrNull(clientSecret),
    scope: null,
  });
}

/** The claims of a JSON Web Token, unverified: the token came straight from the token endpoint. */
export function decodeJwtPayload(token: string): unknown {
  const part = token.split(".")[1];
  if (part === undefined) throw new Error("Invalid ID token format");
  const binary = atob(part.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function firstText(...values: unknown[]): string {
  for (const v of values) if (typeof v === "string" && v !== "") return v;
  return "";
}

function microsoftUserInfo(tokens: TokenExchangeResult): OAuthUserInfo {
  try {
    const token = tokens.id_token || tokens.access_token;
    if (!token) return { email: "", name: "" };
    const claims = decodeJwtPayload(token);
    if (!claims || typeof claims !== "object") return { email: "", name: "" };
    const c = claims as Record<string, unknown>;
    const email = firstText(c.upn, c.unique_name, c.email, c.preferred_username);
    const name = firstText(c.name, email.split("@")[0], email);
    return { email, name };
  } catch {
    // An unreadable token is no reason to fail a sign-in that succeeded: the setup dialog falls
    // back to the address the user typed.
    return { email: "", name: "" };
  }
}

export async function fetchOAuthUserInfo(
  provider: OAuthProviderConfig,
  tokens: TokenExchangeResult,
): Promise<OAuthUserInfo> {
  if (provider.id === "microsoft") return microsoftUserInfo(tokens);
  if (!provider.userInfoUrl) throw new Error(`Provider ${provider.id} has no user info endpoint`);

  // Through the host: the providers' user information endpoints do not answer CORS requests.
  const response = await hostFetch(provider.userInfoUrl, {
    headers: { Authorization: `Bearer ${tokens.access_token}` },
  });
  if (!response.ok) throw new Error(`Failed to fetch user info: ${await response.text()}`);
  const data = (await response.json()) as Record<string, unknown> | null;
  const info = data && typeof data === "object" ? data : {};
  const name = provider.id === "yahoo" ? firstText(info.name, info.nickname) : text(info.name);
  const result: OAuthUserInfo = { email: text(info.email), name };
  if (typeof info.picture === "string" && info.picture !== "") result.picture = info.picture;
  return result;
}
