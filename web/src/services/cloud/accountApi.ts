/**
 * PLACEHOLDER for the account REST channel of the cloud service. The cloud client arrives later
 * and replaces this module in place; until then nobody is signed in, so there is no token, no
 * refresh succeeds and a REST call fails as one that cannot be made.
 */

/** The account REST base: the service's origin followed by "/api/account". */
export const ACCOUNT_API_BASE = "https://cloud.dariv.invalid/api/account";

/** The outcome of a token refresh. */
export type CloudRefreshResult = "ok" | "expired" | "error";

/** The bearer token of the signed-in cloud account, or null. */
export function getCloudToken(): string | null {
  return null;
}

/** Asks the service for a fresh token; shared by every caller that meets a 401 meanwhile. */
export function refreshCloudToken(): Promise<CloudRefreshResult> {
  return Promise.resolve("error");
}

/** A JSON request on the account base; answers the parsed body ({} when empty or not JSON). */
export function accountApiFetch(path: string, init: RequestInit = {}): Promise<Record<string, unknown>> {
  void path;
  void init;
  return Promise.reject(new Error("not implemented: accountApiFetch"));
}
