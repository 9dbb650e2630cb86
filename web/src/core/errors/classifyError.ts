/**
 * Reading the failures of mail operations. They reach the web application as plain texts (host
 * command errors, the Graph and Gmail clients' texts, the platform's network errors), so every
 * decision here is made on words of those texts; the texts that produce them keep these words.
 */

export type ActionErrorType = "auth" | "quota" | "server" | "network" | "permanent";

export interface ClassifiedError {
  type: ActionErrorType;
  isRetryable: boolean;
  /** The error's own text, as it came (never lower-cased). */
  message: string;
}

/** Phrases of a refused sign-in, in the order they are looked for. */
export const AUTH_PHRASES: readonly string[] = [
  "authentication failed",
  "login failed",
  "invalid credentials",
  "login denied",
  "authenticate failed",
];

/** Words of a failure to reach the server at all; matched by containment, so "dns" also counts inside a longer word. */
export const NETWORK_WORDS: readonly string[] = [
  "failed to fetch",
  "network",
  "timeout",
  "timed out",
  "econnrefused",
  "connection refused",
  "econnreset",
  "enotfound",
  "dns",
  "socket hang up",
  "socket",
  "aborted",
  "network error",
  "net::err",
  "tcp connect",
  "tls handshake",
];

const NOT_FOUND_WORDS: readonly string[] = ["erroritemnotfound", "resourcenotfound", "notfound"];

// An HTTP status only counts when the digits stand alone: "4040" or "x401" are not statuses.
const STATUS_WORD = /\b[45]\d\d\b/;
const NOT_FOUND_WORD = /\b404\b/;

/** The text of a thrown value: an error's message, otherwise the value as text. */
export function errorMessage(error: unknown): string {
  if (error === undefined || error === null) return "Unknown error";
  if (typeof error === "string") return error;
  if (typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  try {
    return String(error);
  } catch {
    // An object without a prototype, or whose toString throws, still has to be read somehow.
    return Object.prototype.toString.call(error);
  }
}

function recordStatus(error: unknown): number | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const status = (error as { status?: unknown }).status;
  return typeof status === "number" ? status : undefined;
}

function containsAny(text: string, words: readonly string[]): boolean {
  return words.some((word) => text.includes(word));
}

/** Decides whether a failed action may be tried again, and why it failed. */
export function classifyActionError(error: unknown): ClassifiedError {
  const message = errorMessage(error);
  const lower = message.toLowerCase();
  const result = (type: ActionErrorType, isRetryable: boolean): ClassifiedError => ({ type, isRetryable, message });

  const statusWord = STATUS_WORD.exec(lower);
  const status = statusWord ? Number(statusWord[0]) : undefined;
  if (status === 401 || status === 403) return result("auth", false);
  if (status === 429) return result("quota", true);
  // The refusal phrases are read before a 5xx: an SMTP server refuses a login with 535, and
  // retrying a wrong password against it only ends with the provider locking the account.
  if (containsAny(lower, AUTH_PHRASES)) return result("auth", false);
  if (status !== undefined && status >= 500) return result("server", true);
  if (containsAny(lower, NETWORK_WORDS)) return result("network", true);

  const fieldStatus = recordStatus(error);
  if (fieldStatus === 401 || fieldStatus === 403) return result("auth", false);
  if (fieldStatus === 429) return result("quota", true);
  if (fieldStatus !== undefined && fieldStatus >= 500) return result("server", true);
  return result("permanent", false);
}

/** True when the server reported that the item no longer exists. */
export function isNotFoundError(error: unknown): boolean {
  if (recordStatus(error) === 404) return true;
  const message = errorMessage(error);
  return NOT_FOUND_WORD.test(message) || containsAny(message.toLowerCase(), NOT_FOUND_WORDS);
}

const SYNC_ERROR_LINES: ReadonlyArray<readonly [readonly string[], string]> = [
  [AUTH_PHRASES, "Authentication failed — check your password"],
  [["timed out", "timeout"], "Connection timed out — check your internet or server settings"],
  [["tls", "ssl", "certificate"], "Secure connection failed — check security settings"],
  [["econnrefused", "connection refused"], "Could not reach mail server — check address and port"],
  [["dns", "enotfound", "server not found"], "Server not found — check hostname"],
];

const MAX_SYNC_ERROR_CHARS = 100;

/** A short line for the status bar about a failed synchronisation. */
export function describeSyncError(text: string): string {
  const lower = text.toLowerCase();
  for (const [words, line] of SYNC_ERROR_LINES) {
    if (containsAny(lower, words)) return line;
  }
  // Cut by code points so that a character outside the BMP is never split into a lone surrogate.
  const chars = Array.from(text);
  return chars.length > MAX_SYNC_ERROR_CHARS ? `${chars.slice(0, MAX_SYNC_ERROR_CHARS).join("")}…` : text;
}
