/**
 * Pictures for mail addresses: the person's Microsoft 365 photo, their Gravatar, or their company's
 * logo, looked up one at a time while the user is idle, kept in memory and in `contact_photos`,
 * and announced to the avatars that wait for them.
 */
import { getAccount } from "./accounts/accounts";
import { normalizeEmail } from "./data/addresses";
import { getContactByEmail, setContactAvatar } from "./data/contacts";
import { createBatch, getDb } from "./db/database";
import { md5Hex } from "./md5";
import { ensureFreshToken } from "./oauth/oauthTokenManager";
import { isUserBusy } from "./userActivity";
import { fetch as hostFetch } from "../host/http";
import { bytesToBase64 } from "../host/bytes";

declare global {
  interface ImportMetaEnv {
    /** Graph v1.0 service root, e.g. "https://graph.microsoft.com/v1.0". */
    readonly VITE_GRAPH_ROOT?: string;
    /** Origin of the Gravatar avatar service. */
    readonly VITE_GRAVATAR_ORIGIN?: string;
    /** Origin of the company-logo service; the host's content policy admits exactly this one. */
    readonly VITE_LOGO_ORIGIN?: string;
    /** The logo service's publishable token; without one no logo is asked for. */
    readonly VITE_LOGO_TOKEN?: string;
  }
}

/** A looked-up picture: its address, null when none was found, undefined while not looked up. */
export type CachedPhoto = string | null | undefined;
export type PhotoSource = "graph" | "gravatar" | "logodev" | "none" | "error";

export const PUMP_RETRY_MS = 500;
export const PUMP_SLACK_MS = 10;
export const DEFAULT_FETCH_PAUSE_MS = 400;
/** Graph answers a tiny generated picture for people without a photo; those count as none. */
export const MIN_GRAPH_PHOTO_BYTES = 6_144;
/** A stored Graph data URL shorter than this is such a placeholder (4/3 of the bytes, plus the prefix). */
export const GRAPH_PLACEHOLDER_URL_CHARS = 8_222;
export const FLUSH_AT_PENDING = 25;
export const FLUSH_DELAY_MS = 500;
export const GRAVATAR_SIZE = 80;
/** One lookup runs at a time: a service that stops answering must not hold the queue. */
export const PROBE_TIMEOUT_MS = 15_000;
const MAX_RUNNING = 1;

// Mail services whose domain names a provider, not the sender's company: their logo would be
// the same for everyone.
export const CONSUMER_MAIL_DOMAINS: ReadonlySet<string> = new Set([
  "gmail.com", "googlemail.com",
  "outlook.com", "hotmail.com", "live.com", "msn.com", "passport.com", "windowslive.com",
  "hotmail.se", "hotmail.co.uk", "hotmail.fr", "hotmail.de", "hotmail.it", "hotmail.es", "hotmail.nl", "hotmail.dk",
  "hotmail.no", "hotmail.fi", "live.se", "live.co.uk", "live.fr", "live.de", "live.it", "live.nl", "live.dk", "live.no",
  "outlook.se", "outlook.fr", "outlook.de", "outlook.it", "outlook.es", "outlook.dk",
  "yahoo.com", "yahoo.se", "yahoo.co.uk", "yahoo.de", "yahoo.fr", "yahoo.it", "yahoo.es", "yahoo.dk", "yahoo.no",
  "yahoo.ca", "ymail.com", "rocketmail.com",
  "icloud.com", "me.com", "mac.com",
  "aol.com",
  "proton.me", "protonmail.com", "pm.me",
  "gmx.com", "gmx.net", "gmx.de", "gmx.at", "gmx.ch", "gmx.co.uk",
  "yandex.com", "yandex.ru",
  "zoho.com",
  "fastmail.com", "fastmail.fm",
  "tutanota.com", "tuta.io", "tutamail.com",
  "mail.com", "web.de",
  "telia.com", "comhem.se", "bredband.net", "tele2.se", "bahnhof.se", "spray.se", "swipnet.se", "passagen.se",
  "glocalnet.net", "ownit.se", "bredband2.com", "telenor.se", "chello.se",
  "example.com", "example.org", "example.net",
]);

const setting = (value: string | undefined, fallback: string) => ((value ?? "").trim() || fallback).replace(/\/+$/, "");
// Read at each lookup, so a test that points them at its own service reaches a loaded module.
const graphRoot = () => setting(import.meta.env.VITE_GRAPH_ROOT, "https://graph.microsoft.com/v1.0");
const gravatarOrigin = () => setting(import.meta.env.VITE_GRAVATAR_ORIGIN, "https://www.gravatar.com");
const logoOrigin = () => setting(import.meta.env.VITE_LOGO_ORIGIN, "https://img.logo.dev");
const logoToken = () => (import.meta.env.VITE_LOGO_TOKEN ?? "").trim();

/** The address's domain when it names a company (not a consumer mail service), else null. */
export function companyDomain(address: string): string | null {
  const at = address.lastIndexOf("@");
  if (at < 0) return null;
  const domain = address.slice(at + 1).trim().toLowerCase();
  if (!domain.includes(".") || CONSUMER_MAIL_DOMAINS.has(domain)) return null;
  return domain;
}

/**
 * Gravatar's key: one byte per UTF-16 code unit of the normalised address (the unit modulo 256),
 * which for an ASCII address is simply its bytes.
 */
export function gravatarHash(address: string): string {
  const normalised = normalizeEmail(address);
  const bytes = new Uint8Array(normalised.length);
  for (let i = 0; i < normalised.length; i++) bytes[i] = normalised.charCodeAt(i) & 0xff;
  return md5Hex(bytes);
}

export function gravatarUrl(address: string): string {
  return `${gravatarOrigin()}/avatar/${gravatarHash(address)}?d=404&s=${GRAVATAR_SIZE}`;
}

function logoUrl(domain: string): string {
  const query = new URLSearchParams({ token: logoToken(), format: "png", retina: "true", theme: "light", fallback: "404" });
  return `${logoOrigin()}/${encodeURIComponent(domain)}?${query.toString()}`;
}

/** A logo-service picture drawn for the other theme; any other URL as it is. */
export function withLogoTheme(url: string, theme: "light" | "dark"): string {
  if (!url.startsWith(`${logoOrigin()}/`)) return url;
  return url.replace(/([?&]theme=)[^&]*/, `$1${theme}`);
}

const cache = new Map<string, string | null>();
const inFlight = new Set<string>();
const subscribers = new Set<() => void>();
let running = 0;
const queue: Array<() => Promise<void>> = [];
let busyUntil = 0;
let pumpTimer: ReturnType<typeof setTimeout> | null = null;
let hydrated = false;
let hydrating: Promise<void> | null = null;
const pendingWrites = new Map<string, { address: string; url: string | null; source: PhotoSource }>();
let writeTimer: ReturnType<typeof setTimeout> | null = null;
let flushing: Promise<void> | null = null;

function notify(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

export function getCachedPhoto(address: string): CachedPhoto {
  return cache.get(address);
}

export function subscribePhotoCache(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

/** Holds lookups back for `ms` (a thread being opened wants the host to itself). */
export function markPhotoFetchBusy(ms: number = DEFAULT_FETCH_PAUSE_MS): void {
  busyUntil = Math.max(busyUntil, Date.now() + ms);
}

const isPlaceholder = (row: { source: string | null; photo_url: string | null }) =>
  row.source === "graph" && !!row.photo_url?.startsWith("data:") && row.photo_url.length < GRAPH_PLACEHOLDER_URL_CHARS;

async function loadFromTable(): Promise<void> {
  const db = await getDb();
  const rows = await db.select<{ email: string; photo_url: string | null; source: string | null; fetched_at: number }>(
    "SELECT email, photo_url, source, fetched_at FROM contact_photos",
  );
  let loaded = 0;
  let purged = 0;
  for (const row of rows) {
    if (isPlaceholder(row)) {
      purged += 1;
      // Forgotten so the address is looked up again; a failed delete only repeats this next start.
      db.execute("DELETE FROM contact_photos WHERE email = $1", [row.email]).catch(() => undefined);
      continue;
    }
    cache.set(row.email, row.photo_url);
    loaded += 1;
  }
  hydrated = true;
  if (rows.length > 0) {
    const purgedNote = purged > 0 ? ` (${purged} synthetic Graph placeholders purged)` : "";
    console.log(`[photoCache] hydrated ${loaded} entries from DB${purgedNote}`);
    notify();
  }
}

export function hydratePhotoCache(): Promise<void> {
  if (hydrated) return Promise.resolve();
  hydrating ??= loadFromTable()
    .catch((e: unknown) => {
      console.warn("[photoCache] hydrate failed:", e);
    })
    .finally(() => {
      hydrating = null;
    });
  return hydrating;
}

async function graphPhoto(accountId: string, address: string): Promise<string | null> {
  const account = await getAccount(accountId);
  if (!account || account.provider !== "office365_api") return null;
  try {
    const token = await ensureFreshToken(account);
    const response = await hostFetch(`${graphRoot()}/users/${encodeURIComponent(address)}/photo/$value`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!response.ok) return null;
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length < MIN_GRAPH_PHOTO_BYTES) return null;
    return `data:${response.headers.get("content-type") || "image/jpeg"};base64,${bytesToBase64(bytes)}`;
  } catch (e) {
    console.warn(`[photoCache] ✗ ${address}:`, e);
    return null;
  }
}

/** Most lookups miss, and the probes do not mind CORS: the host asks, so no miss shows in the page's console. */
async function answers(url: string, method: "HEAD" | "GET"): Promise<boolean> {
  try {
    const response = await hostFetch(url, { method, timeout: PROBE_TIMEOUT_MS });
    await response.body?.cancel();
    return response.ok;
  } catch {
    return false;
  }
}

async function resolveSources(accountId: string, address: string): Promise<{ url: string | null; source: PhotoSource }> {
  const graph = await graphPhoto(accountId, address);
  if (graph) return { url: graph, source: "graph" };
  const gravatar = gravatarUrl(address);
  if (await answers(gravatar, "HEAD")) return { url: gravatar, source: "gravatar" };
  const domain = companyDomain(address);
  if (domain && logoToken() !== "") {
    const logo = logoUrl(domain);
    if (await answers(logo, "GET")) return { url: logo, source: "logodev" };
  }
  return { url: null, source: "none" };
}

async function flushWrites(): Promise<void> {
  while (flushing) await flushing;
  if (pendingWrites.size === 0) return;
  const writes = [...pendingWrites.values()];
  pendingWrites.clear();
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = null;
  const batch = createBatch();
  for (const w of writes) {
    batch.add(
      "INSERT INTO contact_photos (email, photo_url, source, fetched_at) VALUES ($1, $2, $3, unixepoch()) " +
        "ON CONFLICT(email) DO UPDATE SET photo_url = excluded.photo_url, source = excluded.source, fetched_at = unixepoch()",
      [w.address, w.url, w.source],
    );
  }
  const current = batch.flush().finally(() => {
    flushing = null;
  });
  flushing = current;
  try {
    await current;
  } catch (e) {
    for (const w of writes) console.warn(`[photoCache] persist ${w.address} failed:`, e);
  }
}

function queueWrite(address: string, url: string | null, source: PhotoSource): void {
  pendingWrites.set(address, { address, url, source });
  if (pendingWrites.size >= FLUSH_AT_PENDING) {
    void flushWrites();
  } else if (!writeTimer) {
    writeTimer = setTimeout(() => {
      writeTimer = null;
      void flushWrites();
    }, FLUSH_DELAY_MS);
  }
}

function pump(): void {
  const now = Date.now();
  const userBusy = isUserBusy();
  if (busyUntil > now || userBusy) {
    if (!pumpTimer) {
      pumpTimer = setTimeout(
        () => {
          pumpTimer = null;
          pump();
        },
        userBusy ? PUMP_RETRY_MS : busyUntil - now + PUMP_SLACK_MS,
      );
    }
    return;
  }
  while (running < MAX_RUNNING && queue.length > 0) void queue.shift()?.();
}

export function requestPhoto(accountId: string, address: string): void {
  if (cache.has(address) || inFlight.has(address)) return;
  inFlight.add(address);
  const job = async () => {
    running += 1;
    try {
      const { url, source } = await resolveSources(accountId, address);
      cache.set(address, url);
      inFlight.delete(address);
      notify();
      queueWrite(address, url, source);
    } catch {
      cache.set(address, null);
      inFlight.delete(address);
      notify();
      queueWrite(address, null, "error");
    } finally {
      running -= 1;
      pump();
    }
  };
  const now = Date.now();
  if (running >= MAX_RUNNING || busyUntil > now) {
    queue.push(job);
    if (busyUntil > now && !pumpTimer) {
      pumpTimer = setTimeout(() => {
        pumpTimer = null;
        pump();
      }, busyUntil - now + PUMP_SLACK_MS);
    }
  } else {
    void job();
  }
}

/** The legacy contact panel's picture: the stored one, else a Gravatar found now (and stored). */
export async function resolveContactAvatar(address: string): Promise<string | null> {
  try {
    const contact = await getContactByEmail(address);
    if (contact?.avatar_url) return contact.avatar_url;
    const url = gravatarUrl(address);
    if (!(await answers(url, "HEAD"))) return null;
    await setContactAvatar(address, url);
    return url;
  } catch {
    return null;
  }
}

/** Test seam: the cache as a new window has it. */
export function resetPhotoCacheForTests(): void {
  cache.clear();
  inFlight.clear();
  subscribers.clear();
  running = 0;
  queue.length = 0;
  busyUntil = 0;
  if (pumpTimer) clearTimeout(pumpTimer);
  pumpTimer = null;
  hydrated = false;
  hydrating = null;
  pendingWrites.clear();
  if (writeTimer) clearTimeout(writeTimer);
  writeTimer = null;
  flushing = null;
}

/** Test seam: writes the pending results now. */
export function flushPhotoWritesForTests(): Promise<void> {
  return flushWrites();
}
