/**
 * Finding a calendar server from an address and logging in to it. Every request goes through the
 * host's fetch: the page's own cannot read another origin's answers, and only the host can be told
 * not to follow a redirect.
 */
import { fetch as hostFetch, type HostFetchInit } from "../../host/http";
import { failedConnection } from "../../services/calendar/calendarContract";
import { calendarsFound, loginCalDav, REDIRECT_STATUSES } from "../../services/calendar/caldavProvider";
import { CALDAV_PRESETS } from "./caldavPresets";
import { isLoopbackHost } from "./imapWizardForm";

export { CALDAV_PRESETS, type CalDavPreset } from "./caldavPresets";

export interface CalDavDiscovery {
  providerName: string | null;
  caldavUrl: string | null;
  needsAppPassword: boolean;
}

export interface CalDavTestResult {
  success: boolean;
  message: string;
  calendarCount: number;
}

/** How long one discovery probe may take; an unreachable domain must not hold the dialog. */
export const PROBE_LIMIT_MS = 10_000;

export interface ProbeOptions {
  /** Where the domain is asked; "https://" + domain unless a test stands its own server there. */
  origin?: string;
  limitMs?: number;
}

const NOTHING_FOUND: CalDavDiscovery = { providerName: null, caldavUrl: null, needsAppPassword: false };

/** The lower-cased text between the first "@" and the next one (or the end); null when empty. */
export function addressDomain(address: string): string | null {
  const domain = address.split("@")[1];
  return domain ? domain.toLowerCase() : null;
}

/** One probe request: its answer, or null on any failure or when the limit runs out. */
async function probe(url: string, init: HostFetchInit, limitMs: number): Promise<Response | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const response = await hostFetch(url, { ...init, signal: controller.signal });
    // Only the head matters; the host stops the transfer.
    response.body?.cancel().catch(() => undefined);
    return response;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const isWebUrl = (url: URL) => url.protocol === "https:" || url.protocol === "http:";

/**
 * The domain's "/.well-known/caldav", not followed: a redirect's Location (made absolute on the
 * domain), the well-known address itself when it answers 2xx, else null.
 */
export async function probeWellKnownCalDav(domain: string, options: ProbeOptions = {}): Promise<string | null> {
  const origin = options.origin ?? `https://${domain}`;
  const wellKnown = `${origin}/.well-known/caldav`;
  const response = await probe(wellKnown, { method: "GET", maxRedirections: 0 }, options.limitMs ?? PROBE_LIMIT_MS);
  if (!response) return null;
  if (response.ok) return wellKnown;
  if (!REDIRECT_STATUSES.has(response.status)) return null;
  const location = response.headers.get("Location");
  if (!location) return null;
  let target: URL;
  try {
    target = new URL(location, wellKnown);
  } catch {
    return null;
  }
  if (!isWebUrl(target)) return null;
  if (location.startsWith("/") && !location.startsWith("//")) return origin + location;
  return HAS_SCHEME.test(location) ? location : target.href;
}

/** Nextcloud's DAV root, when an OPTIONS request there answers 2xx or 401. */
export async function probeNextcloud(domain: string, options: ProbeOptions = {}): Promise<string | null> {
  const url = `${options.origin ?? `https://${domain}`}/remote.php/dav/`;
  const response = await probe(url, { method: "OPTIONS" }, options.limitMs ?? PROBE_LIMIT_MS);
  if (!response) return null;
  return response.ok || response.status === 401 ? url : null;
}

/** The server URL for an address: a known provider, else the domain's own answers. Never throws. */
export async function discoverCalDav(address: string, options: ProbeOptions = {}): Promise<CalDavDiscovery> {
  const domain = addressDomain(address);
  if (!domain) return NOTHING_FOUND;
  const preset = CALDAV_PRESETS.find((p) => p.domains.includes(domain));
  if (preset) return { providerName: preset.name, caldavUrl: preset.caldavUrl, needsAppPassword: preset.name === "iCloud" };
  const wellKnown = await probeWellKnownCalDav(domain, options);
  if (wellKnown) return { providerName: null, caldavUrl: wellKnown, needsAppPassword: false };
  const nextcloud = await probeNextcloud(domain, options);
  if (nextcloud) return { providerName: "Nextcloud", caldavUrl: nextcloud, needsAppPassword: false };
  return NOTHING_FOUND;
}

/** Whether a password sent to this URL would cross the network in clear: http to another machine. */
export function sendsPasswordUnencrypted(serverUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(serverUrl.trim());
  } catch {
    return false;
  }
  return url.protocol === "http:" && !isLoopbackHost(url.hostname);
}

/** Logs in with Basic authentication and lists the calendars. Never throws. */
export async function testCalDavConnection(serverUrl: string, username: string, password: string): Promise<CalDavTestResult> {
  try {
    const client = await loginCalDav(serverUrl, username, password);
    const calendars = await client.fetchCalendars();
    return { success: true, message: calendarsFound(calendars.length), calendarCount: calendars.length };
  } catch (e) {
    return { ...failedConnection(e, "Connection failed"), calendarCount: 0 };
  }
}
