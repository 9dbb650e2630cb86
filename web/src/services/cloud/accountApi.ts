/**
 * The account REST channel of the cloud service: sign-in with an e-mailed code, the bearer token
 * and its refresh, sign-out, account details and the early-updates flag. The token lives in
 * localStorage so that every window and every reload shares one session.
 */
import { accountApiBase } from "./cloudConfig";

/** The signed-in user of the cloud account. */
export interface CloudUser {
  /** The service's user id. */
  id: string;
  email: string;
  /** Shown in the account settings when present, else the e-mail address. */
  displayName?: string;
}

/** The account REST base as the build configured it: the origin followed by "/api/account". */
export const ACCOUNT_API_BASE = accountApiBase();

/** The outcome of a token refresh. */
export type CloudRefreshResult = "ok" | "expired" | "error";

export type CloudBody = Record<string, unknown>;

const TOKEN_KEY = "dariv_token";

// Storage may be missing or refuse (a locked-down profile): that is "no token", never a failure.
function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The bearer token of the signed-in cloud account, or null (an empty stored text is none). */
export function getCloudToken(): string | null {
  try {
    const value = storage()?.getItem(TOKEN_KEY);
    return value ? value : null;
  } catch {
    return null;
  }
}

/** Stores a non-empty token; null or the empty text removes it. */
export function setCloudToken(token: string | null | undefined): void {
  try {
    const store = storage();
    if (token) store?.setItem(TOKEN_KEY, token);
    else store?.removeItem(TOKEN_KEY);
  } catch {
    // A refused write leaves the session as it was; the next refresh or sign-in tries again.
  }
}

let signedOutHandler: (() => void) | null = null;

/** The single callback `clearCloudSession` runs (the main window clears its cloud user there). */
export function setCloudSignedOutHandler(handler: (() => void) | null): void {
  signedOutHandler = handler;
}

/** Removes the token, then tells the signed-out callback. */
export function clearCloudSession(): void {
  setCloudToken(null);
  try {
    signedOutHandler?.();
  } catch (err) {
    console.error("[cloud] signed-out handler failed:", err);
  }
}

const isRecord = (value: unknown): value is CloudBody =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function headerRecord(headers: HeadersInit | undefined): Record<string, string> {
  if (!headers) return {};
  if (typeof Headers !== "undefined" && headers instanceof Headers) return Object.fromEntries(headers.entries());
  if (Array.isArray(headers)) return Object.fromEntries(headers);
  return { ...(headers as Record<string, string>) };
}

/** One call on the account base, with the token as it is at this moment. */
function send(path: string, options: RequestInit): Promise<Response> {
  const base = accountApiBase();
  // Without a configured service nothing leaves the machine; the caller sees what an unreachable
  // host gives.
  if (base === "") return Promise.reject(new TypeError("Failed to fetch"));
  const token = getCloudToken();
  return fetch(base + path, {
    ...options,
    headers: {
      "Content-Type": "application/json",
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headerRecord(options.headers),
    },
  });
}

async function bodyOf(response: Response): Promise<CloudBody> {
  const text = await response.text();
  if (text === "") return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** A call with the 401 rules of the channel; the final status beside the body. */
async function cloudCall(path: string, options: RequestInit = {}): Promise<{ status: number; body: CloudBody }> {
  const remembered = getCloudToken();
  let response = await send(path, options);
  if (response.status === 401 && path !== "/refresh") {
    const now = getCloudToken();
    // Another caller refreshed while this call was out: its token may already do.
    if (now && now !== remembered) response = await send(path, options);
    if (response.status === 401 && getCloudToken()) {
      const outcome = await refreshCloudToken();
      if (outcome === "ok") response = await send(path, options);
      // An unreachable service says nothing about the session: only a refusal ends it.
      if (response.status === 401 && outcome !== "error") clearCloudSession();
    }
  }
  return { status: response.status, body: await bodyOf(response) };
}

/**
 * A JSON request on the account base: the answer's body as a record ({} when empty or not JSON),
 * whatever the status. It fails only when the call cannot be made.
 */
export async function cloudFetch(path: string, options: RequestInit = {}): Promise<CloudBody> {
  return (await cloudCall(path, options)).body;
}

let refreshing: Promise<CloudRefreshResult> | null = null;

async function refreshOnce(): Promise<CloudRefreshResult> {
  const token = getCloudToken();
  if (!token) return "expired";
  try {
    const base = accountApiBase();
    if (base === "") return "error";
    const response = await fetch(`${base}/refresh`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    });
    if (response.status === 401 || response.status === 404 || response.status === 405) return "expired";
    if (!response.ok) return "error";
    const text = await response.text();
    const body: unknown = text === "" ? {} : JSON.parse(text);
    if (isRecord(body) && body.ok === true && typeof body.token === "string" && body.token !== "") {
      setCloudToken(body.token);
      return "ok";
    }
    return "error";
  } catch {
    return "error";
  }
}

/** Asks the service for a fresh token; every caller that asks meanwhile shares the one refresh. */
export function refreshCloudToken(): Promise<CloudRefreshResult> {
  if (refreshing) return refreshing;
  const flight = refreshOnce();
  refreshing = flight;
  void flight.finally(() => {
    if (refreshing === flight) refreshing = null;
  });
  return flight;
}

let signingOutAll: Promise<boolean> | null = null;

/** Ends every other session of the account; true when the service did and gave this one a fresh token. */
export function signOutAllSessions(): Promise<boolean> {
  if (signingOutAll) return signingOutAll;
  const flight = (async () => {
    const body = await cloudFetch("/sign-out-all", { method: "POST" });
    if (body.ok === true && typeof body.token === "string" && body.token !== "") {
      setCloudToken(body.token);
      return true;
    }
    return false;
  })();
  signingOutAll = flight;
  void flight.then(
    () => (signingOutAll === flight ? (signingOutAll = null) : null),
    () => (signingOutAll === flight ? (signingOutAll = null) : null),
  );
  return flight;
}

/** The service's own words for a refusal: its `message`, else its `error`, else the fallback. */
function serviceText(body: CloudBody, fallback: string): string {
  if (typeof body.message === "string" && body.message) return body.message;
  if (typeof body.error === "string" && body.error) return body.error;
  return fallback;
}

/** The sign-in calls read `ok` false as a refusal whose text the service chose. */
function refusal(body: CloudBody): Error | null {
  return body.ok === false ? new Error(serviceText(body, "Request failed")) : null;
}

async function signInCall(path: string, payload: CloudBody): Promise<CloudBody> {
  const body = await cloudFetch(path, { method: "POST", body: JSON.stringify(payload) });
  const refused = refusal(body);
  if (refused) throw refused;
  return body;
}

/**
 * A sign-in step's POST: the reply's body, or a failure with the service's own words when it says
 * `ok` false ("Request failed" when it gives none).
 */
export const postAccount = (path: string, body: CloudBody): Promise<CloudBody> => signInCall(path, body);

/** True when the address has an account already (it goes on to the code; a new one to the terms). */
export async function checkCloudEmail(email: string): Promise<boolean> {
  return (await signInCall("/check-email", { email })).exists === true;
}

/** Sends (or sends again) the six-digit code to the address. */
export async function sendCloudCode(email: string): Promise<void> {
  await signInCall("/send-code", { email });
}

/** Checks the code; on success the token is stored and the signed-in user answered. */
export async function verifyCloudCode(email: string, code: string): Promise<CloudUser> {
  const body = await signInCall("/verify", { email, code });
  const user = isRecord(body.user) ? body.user : null;
  if (typeof body.token !== "string" || body.token === "" || !user || typeof user.id !== "string") {
    throw new Error("Request failed");
  }
  setCloudToken(body.token);
  return { id: user.id, email: typeof user.email === "string" ? user.email : email };
}

/** Signs this device out; the token and the cloud user go whatever the service answers. */
export async function signOutCloud(): Promise<void> {
  try {
    await cloudFetch("/logout", { method: "POST" });
  } catch {
    // Signing out must work offline too.
  }
  clearCloudSession();
}

/** The early-updates switch as the service has it, or null when it cannot be read. */
export async function getCloudEarlyAccess(): Promise<boolean | null> {
  try {
    const body = await cloudFetch("/me", { method: "GET" });
    const user = isRecord(body.user) ? body.user : null;
    return user && typeof user.early_access === "boolean" ? user.early_access : null;
  } catch {
    return null;
  }
}

/** True when the service took the new value of the early-updates switch. */
export async function setCloudEarlyAccess(enabled: boolean): Promise<boolean> {
  try {
    return (await cloudFetch("/early-access", { method: "POST", body: JSON.stringify({ enabled }) })).ok === true;
  } catch {
    return false;
  }
}

export type CloudAccountDeletion = { deleted: true } | { deleted: false; message: string };

/**
 * Deletes the cloud account. Reported, and the session ended, only when the service confirms it:
 * a refused or lost call leaves the user signed in with an account that still exists.
 */
export async function deleteCloudAccount(): Promise<CloudAccountDeletion> {
  let answer: { status: number; body: CloudBody };
  try {
    answer = await cloudCall("/me", { method: "DELETE" });
  } catch (err) {
    return { deleted: false, message: err instanceof Error && err.message ? err.message : "Request failed" };
  }
  const { status, body } = answer;
  if (status >= 200 && status < 300 && body.ok !== false) {
    clearCloudSession();
    return { deleted: true };
  }
  return { deleted: false, message: serviceText(body, `HTTP ${status}`) };
}

// The names other parts of the program know these operations by.
export const accountApiFetch = cloudFetch;
export const cloudRequest = cloudFetch;
export const refreshCloudSession = refreshCloudToken;
export const setSessionExpiredHandler = setCloudSignedOutHandler;
export const signOutAllDevices = signOutAllSessions;
export const signOutOtherDevices = signOutAllSessions;
