/**
 * Google's addresses as the build sets them. Read on every use rather than once, so a test build
 * (or a test that points the client at a local peer) reaches every caller, and the bearer token
 * check knows exactly which origins are Google's.
 */

import { originSetting } from "../../core/oauth/oauthConfig";

declare global {
  interface ImportMetaEnv {
    /** Origin of Google's REST APIs (Gmail, Calendar, user information), e.g. "https://www.googleapis.com". */
    readonly VITE_GOOGLE_API_ORIGIN?: string;
    /** Origin of Google's OAuth token endpoint, e.g. "https://oauth2.googleapis.com". */
    readonly VITE_GOOGLE_OAUTH_ORIGIN?: string;
    /** Origin of Google's sign-in pages, e.g. "https://accounts.google.com". */
    readonly VITE_GOOGLE_ACCOUNTS_ORIGIN?: string;
    /** Origin of the Google account pages, where the user revokes an app's access. */
    readonly VITE_GOOGLE_MYACCOUNT_ORIGIN?: string;
  }
}

export const googleApiOrigin = (): string => originSetting(import.meta.env.VITE_GOOGLE_API_ORIGIN, "https://www.googleapis.com");
export const googleOAuthOrigin = (): string => originSetting(import.meta.env.VITE_GOOGLE_OAUTH_ORIGIN, "https://oauth2.googleapis.com");
export const googleAccountsOrigin = (): string => originSetting(import.meta.env.VITE_GOOGLE_ACCOUNTS_ORIGIN, "https://accounts.google.com");
export const googleMyAccountOrigin = (): string => originSetting(import.meta.env.VITE_GOOGLE_MYACCOUNT_ORIGIN, "https://myaccount.google.com");

export const gmailBase = (): string => `${googleApiOrigin()}/gmail/v1`;
export const googleTokenEndpoint = (): string => `${googleOAuthOrigin()}/token`;
export const googleAuthorizeEndpoint = (): string => `${googleAccountsOrigin()}/o/oauth2/v2/auth`;
export const googleUserInfoEndpoint = (): string => `${googleApiOrigin()}/oauth2/v2/userinfo`;

/** The origins an account's bearer token may be sent to. */
export function googleOrigins(): Set<string> {
  return new Set([googleApiOrigin(), googleOAuthOrigin(), googleAccountsOrigin(), googleMyAccountOrigin()]);
}
