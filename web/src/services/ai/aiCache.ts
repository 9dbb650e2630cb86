import { getDb, selectFirstBy } from "../../core/db/database";

/** The stored AI result of one kind for a thread, or null when none was made yet. */
export async function getAiCache(accountId: string, threadId: string, type: string): Promise<string | null> {
  const row = await selectFirstBy<{ content: string }>(
    "SELECT content FROM ai_cache WHERE account_id = $1 AND thread_id = $2 AND type = $3",
    [accountId, threadId, type],
  );
  return row?.content ?? null;
}

/** Stores the result; an existing entry keeps its id and gets the new content and time. */
export async function setAiCache(accountId: string, threadId: string, type: string, content: string): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO ai_cache (id, account_id, thread_id, type, content) VALUES ($1, $2, $3, $4, $5)
     ON CONFLICT(account_id, thread_id, type) DO UPDATE SET content = excluded.content, created_at = unixepoch()`,
    [crypto.randomUUID(), accountId, threadId, type, content],
  );
}

export async function deleteAiCache(accountId: string, threadId: string, type: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM ai_cache WHERE account_id = $1 AND thread_id = $2 AND type = $3", [accountId, threadId, type]);
}

/** Drops every entry of the account and answers how many there were. */
export async function clearAiCacheForAccount(accountId: string): Promise<number> {
  const row = await selectFirstBy<{ count: number }>("SELECT COUNT(*) as count FROM ai_cache WHERE account_id = $1", [accountId]);
  const db = await getDb();
  await db.execute("DELETE FROM ai_cache WHERE account_id = $1", [accountId]);
  return Number(row?.count ?? 0);
}
