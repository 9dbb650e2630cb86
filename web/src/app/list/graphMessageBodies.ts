/**
 * Message bodies and whole conversations of a Microsoft 365 account, fetched through Graph and
 * stored.
 *
 * Stand-ins until the Graph mail sync lands: there is no Graph client to fetch with, so the calls
 * fail and their callers keep what they have.
 */

/** Fetches the body of one stored message and writes it into its row. */
export function graphFetchMessageBody(_accountId: string, _messageId: string): Promise<void> {
  return Promise.reject(new Error("not implemented"));
}

/**
 * Fetches the messages of a conversation that the folder sync left out and stores them; answers
 * how many it stored.
 */
export function graphBackfillConversation(_accountId: string, _threadId: string): Promise<number> {
  return Promise.reject(new Error("not implemented"));
}
