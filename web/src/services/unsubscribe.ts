/**
 * Unsubscribing from a mailing list by its List-Unsubscribe headers. Not built yet: every call
 * rejects, so callers treat it as a failed attempt.
 */

export interface UnsubscribeResult {
  method: "http_post" | "mailto" | "browser";
  success: boolean;
}

export function executeUnsubscribe(
  _accountId: string,
  _threadId: string,
  _fromAddress: string,
  _fromName: string | null,
  _listUnsubscribe: string | null,
  _listUnsubscribePost: string | null,
): Promise<UnsubscribeResult> {
  return Promise.reject(new Error("not implemented"));
}
