/**
 * Google sign-in. The client credentials are real: the user's own settings, else the ones the
 * build supplies. The sign-in itself is a placeholder until the Gmail client arrives; the change
 * that brings it replaces `signInWithGoogle` in place, keeping its signature and result.
 */
import type { OAuthUserInfo } from "../../core/oauth/oauthFlow";
import { getSecureSetting, getSetting } from "../../core/settings/settings";

declare global {
  interface ImportMetaEnv {
    /** Client id of the product's own Google registration, used while the user has set none. */
    readonly VITE_GOOGLE_CLIENT_ID?: string;
    /** Its client secret; Google's web-application registrations need one at the token exchange. */
    readonly VITE_GOOGLE_CLIENT_SECRET?: string;
  }
}

/** The text `signInWithGoogle` rejects with when no client secret is known. */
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

// Empty in a plain build: then only the user's own registration can sign in.
const DEFAULT_CLIENT_ID = (import.meta.env.VITE_GOOGLE_CLIENT_ID ?? "").trim();
const DEFAULT_CLIENT_SECRET = (import.meta.env.VITE_GOOGLE_CLIENT_SECRET ?? "").trim();

/** The Google client id: the setting `google_client_id`, else the build's. */
export async function getClientId(): Promise<string> {
  return (await getSetting("google_client_id")) || DEFAULT_CLIENT_ID;
}

/** The Google client secret: the secure setting `google_client_secret`, else the build's. */
export async function getClientSecret(): Promise<string> {
  return (await getSecureSetting("google_client_secret")) || DEFAULT_CLIENT_SECRET;
}

/**
 * Signs the user in with Google in the system browser. Placeholder past its first check: the
 * missing secret is reported as the real sign-in reports it, anything else as not implemented.
 */
export async function signInWithGoogle(_clientId: string, clientSecret: string): Promise<GoogleSignInResult> {
  if (!clientSecret) throw new Error(GOOGLE_SECRET_MISSING);
  throw new Error("not implemented: signInWithGoogle");
}
