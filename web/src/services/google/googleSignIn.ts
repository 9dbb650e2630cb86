/**
 * Google sign-in: an authorisation-code grant with PKCE in the system browser, whose redirect
 * lands on the host's loopback listener. Unlike the other providers, the code exchange and the
 * user information are fetched by the web view itself, straight from Google, as the account's
 * later token refreshes are.
 *
 * The client credentials are the user's own settings, else the ones the build supplies; neither
 * is ever logged.
 */
import { invoke } from "../../host";
import { openUrl } from "../../host/opener";
import { STATE_MISMATCH, type OAuthCallbackResult, type OAuthServerInfo, type OAuthUserInfo } from "../../core/oauth/oauthFlow";
import { OAUTH_CALLBACK_PORT } from "../../core/oauth/oauthProviders";
import { createCodeChallenge, createCodeVerifier, createState } from "../../core/oauth/pkce";
import { getSecureSetting, getSetting } from "../../core/settings/settings";
import { googleAuthorizeEndpoint, googleTokenEndpoint, googleUserInfoEndpoint } from "./googleConfig";

declare global {
  interface ImportMetaEnv {
    /** Client id of the product's own Google registration, used while the user has set none. */
    readonly VITE_GOOGLE_CLIENT_ID?: string;
    /** Its client secret; Google's web-application registrations need one at the token exchange. */
    readonly VITE_GOOGLE_CLIENT_SECRET?: string;
  }
}

/** The text the sign-in rejects with when no client secret is known. */
export const GOOGLE_SECRET_MISSING = "Client Secret is not configured. Go to Settings → Google API to add it.";

/** The token endpoint's answer as Google gives it; a repeated consent may carry no refresh token. */
export interface GoogleTokens {
  access_token: string;
  refresh_token?: string;
  expires_in: number;
  [field: string]: unknown;
}

export interface GoogleSignInResult {
  tokens: GoogleTokens;
  userInfo: OAuthUserInfo;
}

/** Mail, labels and vacation settings; the user's address and profile; calendars and their events. */
const SCOPE_PATHS = [
  "/auth/gmail.readonly",
  "/auth/gmail.modify",
  "/auth/gmail.send",
  "/auth/gmail.labels",
  "/auth/gmail.settings.basic",
  "/auth/userinfo.email",
  "/auth/userinfo.profile",
  "/auth/calendar.readonly",
  "/auth/calendar.events",
];

// Scope names are Google's fixed identifiers on its public API host, whatever origin the build
// points the requests at.
export const GOOGLE_SCOPES = SCOPE_PATHS.map((p) => `https://www.googleapis.com${p}`).join(" ");

// Empty in a plain build: then only the user's own registration can sign in.
const defaultClientId = () => (import.meta.env.VITE_GOOGLE_CLIENT_ID ?? "").trim();
const defaultClientSecret = () => (import.meta.env.VITE_GOOGLE_CLIENT_SECRET ?? "").trim();

/** The Google client id: the setting `google_client_id`, else the build's. */
export async function getClientId(): Promise<string> {
  return (await getSetting("google_client_id")) || defaultClientId();
}

/** The Google client secret: the secure setting `google_client_secret`, else the build's. */
export async function getClientSecret(): Promise<string> {
  return (await getSecureSetting("google_client_secret")) || defaultClientSecret();
}

/** Signs the user in with Google in the system browser and answers the tokens and who signed in. */
export async function authorizeGoogleAccount(clientId: string, clientSecret?: string | null): Promise<GoogleSignInResult> {
  if (!clientSecret) throw new Error(GOOGLE_SECRET_MISSING);
  const verifier = createCodeVerifier();
  const challenge = await createCodeChallenge(verifier);
  const state = createState();

  const server = await invoke<OAuthServerInfo>("oauth_bind_server", { preferredPort: OAUTH_CALLBACK_PORT, state });
  // Google's loopback registrations name the address; no path, as registered redirect URIs are
  // compared as exact texts.
  const redirectUri = `http://127.0.0.1:${server.port}`;
  const query = new URLSearchParams([
    ["client_id", clientId],
    ["redirect_uri", redirectUri],
    ["response_type", "code"],
    ["scope", GOOGLE_SCOPES],
    ["code_challenge", challenge],
    ["code_challenge_method", "S256"],
    ["access_type", "offline"],
    ["prompt", "consent"],
    ["state", state],
  ]);

  // The wait is in place before the browser has the address, so an instant redirect is collected.
  const waiting = invoke<OAuthCallbackResult>("oauth_wait_result", { serverId: server.server_id });
  waiting.catch(() => undefined);
  await openUrl(`${googleAuthorizeEndpoint()}?${query.toString()}`);
  const callback = await waiting;
  if (callback.state !== state) throw new Error(STATE_MISMATCH);

  const tokens = await exchangeGoogleAuthCode(callback.code, clientId, redirectUri, verifier, clientSecret);
  const userInfo = await fetchGoogleUserInfo(tokens.access_token);
  return { tokens, userInfo };
}

/** The name the account setup dialog calls the sign-in by. */
export const signInWithGoogle = authorizeGoogleAccount;

export async function exchangeGoogleAuthCode(
  code: string,
  clientId: string,
  redirectUri: string,
  codeVerifier: string,
  clientSecret?: string | null,
): Promise<GoogleTokens> {
  const body = new URLSearchParams([
    ["code", code],
    ["client_id", clientId],
    ["redirect_uri", redirectUri],
    ["grant_type", "authorization_code"],
    ["code_verifier", codeVerifier],
  ]);
  if (clientSecret) body.append("client_secret", clientSecret);
  const response = await fetch(googleTokenEndpoint(), {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: body.toString(),
  });
  if (!response.ok) throw new Error(`Token exchange failed: ${await response.text()}`);
  return (await response.json()) as GoogleTokens;
}

export async function fetchGoogleUserInfo(accessToken: string): Promise<OAuthUserInfo> {
  const response = await fetch(googleUserInfoEndpoint(), { headers: { Authorization: `Bearer ${accessToken}` } });
  if (!response.ok) throw new Error("Failed to fetch user info");
  return (await response.json()) as OAuthUserInfo;
}
