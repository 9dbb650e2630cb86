/**
 * Where the cloud service lives. One build setting names its origin for both halves: the host
 * admits exactly that origin in its content-security policy, and the web application reads it
 * here. A build without it has no cloud: nothing is sent anywhere, every call fails as one that
 * cannot be made. The host names the origin of this run in each document it serves (a run may
 * point it elsewhere, as a test run does): that one is the only one its policy admits, so it wins
 * over the build's.
 */

declare global {
  interface ImportMetaEnv {
    /** The service's origin, e.g. "https://cloud.example.org"; empty for a build without the cloud. */
    readonly VITE_CLOUD_ORIGIN?: string;
    /** The service's terms page, linked from the sign-in's terms step; empty for none. */
    readonly VITE_CLOUD_TERMS_URL?: string;
  }
}

/**
 * The configured origin without a trailing slash, or the empty text. Read at each call, so a test
 * that stubs the environment reaches clients that were loaded before it.
 */
export function cloudOrigin(): string {
  const named = typeof document === "undefined" ? null : document.querySelector('meta[name="dariv-cloud-origin"]');
  const origin = named ? (named.getAttribute("content") ?? "") : (import.meta.env.VITE_CLOUD_ORIGIN ?? "");
  return origin.trim().replace(/\/+$/, "");
}

/** The terms page the sign-in links to, or the empty text when the build names none. */
export function cloudTermsUrl(): string {
  return (import.meta.env.VITE_CLOUD_TERMS_URL ?? "").trim();
}

/** The account REST base: the origin followed by "/api/account" (the empty text without a cloud). */
export function accountApiBase(): string {
  const origin = cloudOrigin();
  return origin === "" ? "" : `${origin}/api/account`;
}

/**
 * The session endpoint: the origin's host on wss with the path "/ws". Plain ws is taken only for a
 * plain-http origin on 127.0.0.1, which is a test's own service; any other origin that is not
 * https gives none, as does an origin that cannot be read.
 */
export function cloudSocketEndpoint(): string | null {
  const origin = cloudOrigin();
  if (origin === "") return null;
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return null;
  }
  if (url.protocol === "https:") return `wss://${url.host}/ws`;
  if (url.protocol === "http:" && url.hostname === "127.0.0.1") return `ws://${url.host}/ws`;
  return null;
}
