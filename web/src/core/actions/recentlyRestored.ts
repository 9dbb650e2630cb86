/**
 * Threads the user moved back into the inbox lately. A mailbox sync that started before the move
 * can see such a thread without messages for a moment and would delete it; the sync asks here
 * first and leaves a restored thread alone. Window memory only, like the move it protects.
 */
import { queueEnvironment } from "../queue/environment";

// Long enough to outlast a sync that was already under way when the user moved the thread.
const ENTRY_LIFETIME_MS = 120_000;
const SEPARATOR = "\u0000";

const marked = new Map<string, number>();

const keyOf = (accountId: string, threadId: string) => `${accountId}${SEPARATOR}${threadId}`;
const expired = (at: number) => queueEnvironment.now() - at > ENTRY_LIFETIME_MS;

export function markRecentlyRestored(accountId: string, threadId: string): void {
  marked.set(keyOf(accountId, threadId), queueEnvironment.now());
}

export function isRecentlyRestored(accountId: string, threadId: string): boolean {
  const key = keyOf(accountId, threadId);
  const at = marked.get(key);
  if (at === undefined) return false;
  if (!expired(at)) return true;
  marked.delete(key);
  return false;
}

/** The account's live entries; expired entries of every account are dropped on the way. */
export function getRecentlyRestoredThreadIds(accountId: string): string[] {
  const prefix = `${accountId}${SEPARATOR}`;
  const ids: string[] = [];
  for (const [key, at] of marked) {
    if (expired(at)) marked.delete(key);
    else if (key.startsWith(prefix)) ids.push(key.slice(prefix.length));
  }
  return ids;
}

/** Test seam: an empty list, as a new window has it. */
export function resetRecentlyRestoredForTests(): void {
  marked.clear();
}
