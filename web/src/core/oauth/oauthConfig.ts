/**
 * The sign-in settings that come with the build. They are read once, here, so the endpoints and
 * the product's own application ids are never literals scattered through the flow, and a test
 * build can point every endpoint at a local stand-in.
 */

declare global {
  interface ImportMetaEnv {
    /** Origin of the Microsoft identity platform, e.g. "https://login.microsoftonline.com". */
    readonly VITE_MICROSOFT_LOGIN_ORIGIN?: string;
    /** Origin of Yahoo's login API, which also serves its OpenID user information. */
    readonly VITE_YAHOO_LOGIN_ORIGIN?: string;
    /** Origin of the Exchange Online resource whose IMAP and SMTP scopes are asked for. */
    readonly VITE_OUTLOOK_RESOURCE_ORIGIN?: string;
    /** Application id of the product's current Microsoft registration. */
    readonly VITE_MICROSOFT_CLIENT_ID?: string;
    /** Application id of the earlier Microsoft registration, still stored on older accounts. */
    readonly VITE_LEGACY_MICROSOFT_CLIENT_ID?: string;
  }
}

/** A build setting's origin, else the fallback; never with a trailing slash. */
export function originSetting(value: string | undefined, fallback: string): string {
  const v = (value ?? "").trim();
  // A trailing slash would double the one every endpoint path starts with.
  return (v === "" ? fallback : v).replace(/\/+$/, "");
}

const env = import.meta.env;

export const MICROSOFT_LOGIN_ORIGIN = originSetting(env.VITE_MICROSOFT_LOGIN_ORIGIN, "https://login.microsoftonline.com");
export const YAHOO_LOGIN_ORIGIN = originSetting(env.VITE_YAHOO_LOGIN_ORIGIN, "https://api.login.yahoo.com");
export const OUTLOOK_RESOURCE_ORIGIN = originSetting(env.VITE_OUTLOOK_RESOURCE_ORIGIN, "https://outlook.office.com");

// Empty unless the build supplies the registrations. An empty legacy id matches no account: an
// account without a client id is refused before the comparison is made.
export const MICROSOFT_CLIENT_ID: string = (env.VITE_MICROSOFT_CLIENT_ID ?? "").trim();
export const LEGACY_MICROSOFT_CLIENT_ID: string = (env.VITE_LEGACY_MICROSOFT_CLIENT_ID ?? "").trim();
