import { selectFirstBy } from "../../core/db/database";

/** The stored AI result of one kind for a thread, or null when none was made yet. */
export async function getAiCache(accountId: string, threadId: string, type: string): Promise<string | null> {
  const row = await selectFirstBy<{ content: string }>(
    "SELECT content FROM ai_cache WHERE account_id = $1 AND thread_id = $2 AND type = $3",
    [accountId, threadId, type],
  );
  return row?.content ?? null;
}
