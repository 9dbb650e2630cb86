/**
 * The diagnostics a user may attach to a support chat: the end of the program's log, with what
 * must never leave the machine taken out, gzip-compressed for the trip. The user sees exactly the
 * text that is sent before anything goes.
 */
import { getName } from "../../host/info";
import { readDir, readTextFile } from "../../host/fs";
import { appLogDir, homeDir, join } from "../../host/path";

/** The most of the log that goes, in characters. */
export const SUPPORT_LOG_LIMIT = 400_000;
/** A current log shorter than this has the newest rotated one put in front of it. */
const ROTATED_WANTED_BELOW = 100_000;
/** How much of the package the preview shows. */
export const SUPPORT_PREVIEW_CHARS = 15_000;
const BASE64_CHUNK = 32_768;

export interface SupportLogPackage {
  filename: string;
  /** The redacted text, as sent. */
  text: string;
  gzipBase64: string;
  gzipBytes: number;
}

/** The last `limit` characters, starting at a whole line when anything was cut. */
export function tailAtLineStart(text: string, limit: number = SUPPORT_LOG_LIMIT): string {
  if (text.length <= limit) return text;
  const tail = limit > 0 ? text.slice(-limit) : "";
  const cut = tail.indexOf("\n");
  return cut === -1 ? tail : tail.slice(cut + 1);
}

const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;

export function maskEmailAddresses(text: string): string {
  return text.replace(EMAIL, "***@***");
}

const SECRET_NAMES = "access_token|refresh_token|id_token|code|client_secret|password";
const REDACTIONS: readonly [RegExp, string][] = [
  [/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, "Bearer ***"],
  // "name": "value" (and 'value'), as JSON and most structured logs write it.
  [new RegExp(`(["']?)\\b(${SECRET_NAMES})\\1(\\s*:\\s*)(["'])(?:\\\\.|(?!\\4).)*\\4`, "gi"), "$1$2$1$3$4***$4"],
  // name=value in a query, a form body or a "key=value" line.
  [new RegExp(`(^|[^A-Za-z0-9_])(${SECRET_NAMES})=[^&\\s"'<>]*`, "gim"), "$1$2=***"],
  [/\bsk-[A-Za-z0-9_-]{16,}/g, "sk-***"],
  [/\bAIza[0-9A-Za-z_-]{30,}/g, "AIza***"],
  [/\bghp_[A-Za-z0-9]{20,}/g, "ghp_***"],
  [/\bgithub_pat_[A-Za-z0-9_]{20,}/g, "github_pat_***"],
];

/**
 * Takes out what must not reach anyone else: addresses, bearer tokens, token, code, secret and
 * password values, API keys of the usual shapes, and the user's home folder (which names them).
 */
export function redactForSupport(text: string, home: string | null = null): string {
  let out = maskEmailAddresses(text);
  for (const [pattern, replacement] of REDACTIONS) out = out.replace(pattern, replacement);
  const folder = home?.replace(/\/+$/, "") ?? "";
  // "/" or "" as a home would take every path apart.
  if (folder.length > 1) out = out.split(folder).join("~");
  return out;
}

const readQuietly = (path: string): Promise<string> => readTextFile(path).catch(() => "");

/** The current log, with the end of the newest rotated one in front when the current is short. */
export async function readAppLog(): Promise<string> {
  const name = (await getName().catch(() => "")).toLowerCase();
  const dir = await appLogDir();
  const names = (await readDir(dir).catch(() => [])).filter((e) => e.isFile).map((e) => e.name);
  const currentName = names.find((n) => n.toLowerCase() === `${name}.log`);
  const current = currentName ? await readQuietly(join(dir, currentName)) : "";
  if (current.length >= ROTATED_WANTED_BELOW) return current;
  const rotated = names
    .filter((n) => {
      const lower = n.toLowerCase();
      return lower.startsWith(`${name}_`) && lower.endsWith(".log");
    })
    // The host stamps rotated names with their time, so the last in name order is the newest.
    .sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0));
  const newest = rotated[rotated.length - 1];
  if (!newest) return current;
  const earlier = tailAtLineStart(await readQuietly(join(dir, newest)), Math.max(0, SUPPORT_LOG_LIMIT - current.length));
  return earlier + current;
}

async function gzip(text: string): Promise<Uint8Array> {
  const body = new Response(new TextEncoder().encode(text)).body;
  if (!body) throw new Error("no stream to compress");
  return new Uint8Array(await new Response(body.pipeThrough(new CompressionStream("gzip"))).arrayBuffer());
}

export function bytesToBase64Chunked(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_CHUNK));
  }
  return btoa(binary);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "dariv-log-YYYYMMDD-HHMM.log" in local time (the content is gzip all the same). */
export function supportLogFileName(now: Date): string {
  return `dariv-log-${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}.log`;
}

/** The preview note's size: whole KB, never below 1. */
export const packageKb = (gzipBytes: number): number => Math.max(1, Math.round(gzipBytes / 1024));

/** Builds the package, or fails with "no log content" when there is nothing to send. */
export async function buildSupportLogAttachment(now: Date = new Date()): Promise<SupportLogPackage> {
  const raw = await readAppLog().catch(() => "");
  if (raw.trim() === "") throw new Error("no log content");
  const home = await homeDir().catch(() => null);
  const text = redactForSupport(tailAtLineStart(raw), home);
  const compressed = await gzip(text);
  return { filename: supportLogFileName(now), text, gzipBase64: bytesToBase64Chunked(compressed), gzipBytes: compressed.length };
}
