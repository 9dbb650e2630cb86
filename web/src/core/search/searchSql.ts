/**
 * The statement a parsed query becomes over the local store: the mail lists of saved searches and
 * filter views run it as one read, and the smart-folder badges run its count form.
 */
import { getThreadById, getThreadLabelIds, type Thread } from "../data/threads";
import { buildFtsMatchQuery, expandDateTokens, parseSearchQuery, type ParsedSearchQuery } from "./searchQuery";

export interface SearchSql {
  sql: string;
  params: unknown[];
}

/** One message found by a search. */
export interface SearchRow {
  message_id: string;
  account_id: string;
  thread_id: string;
  subject: string | null;
  from_name: string | null;
  from_address: string | null;
  snippet: string | null;
  /** ms since the epoch */
  date: number;
  /** the FTS5 rank with free text, else 0 */
  rank: number;
}

export const SEARCH_ROW_COLUMNS =
  "m.id as message_id, m.account_id, m.thread_id, m.subject, m.from_name, m.from_address, m.snippet, m.date";

const FTS_ROWS = "FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid";

// The count of a folder reuses the list statement, so both always select the same messages.
const COUNT_LIMIT = 999_999;

export function buildSearchSql(parsed: ParsedSearchQuery, accountId?: string, limit = 50): SearchSql {
  const conditions: string[] = [];
  const params: unknown[] = [];
  const next = (value: unknown) => {
    params.push(value);
    return `$${params.length}`;
  };

  const match = parsed.freeText ? buildFtsMatchQuery(parsed.freeText) : "";
  const fullText = match !== "";
  if (fullText) conditions.push(`messages_fts MATCH ${next(match)}`);
  if (accountId) conditions.push(`m.account_id = ${next(accountId)}`);
  if (parsed.from !== undefined) {
    const p = next(parsed.from);
    conditions.push(`(m.from_address LIKE '%' || ${p} || '%' OR m.from_name LIKE '%' || ${p} || '%')`);
  }
  if (parsed.to !== undefined) conditions.push(`m.to_addresses LIKE '%' || ${next(parsed.to)} || '%'`);
  if (parsed.subject !== undefined) conditions.push(`m.subject LIKE '%' || ${next(parsed.subject)} || '%'`);
  if (parsed.hasAttachment)
    conditions.push("EXISTS (SELECT 1 FROM attachments a WHERE a.account_id = m.account_id AND a.message_id = m.id)");
  if (parsed.isUnread) conditions.push("m.is_read = 0");
  if (parsed.isRead) conditions.push("m.is_read = 1");
  if (parsed.isStarred) conditions.push("m.is_starred = 1");
  if (parsed.before !== undefined) conditions.push(`m.date < ${next(parsed.before * 1000)}`);
  if (parsed.after !== undefined) conditions.push(`m.date > ${next(parsed.after * 1000)}`);
  if (parsed.label !== undefined)
    conditions.push(
      "EXISTS (SELECT 1 FROM thread_labels tl JOIN labels l ON l.account_id = tl.account_id AND l.id = tl.label_id" +
        ` WHERE tl.account_id = m.account_id AND tl.thread_id = m.thread_id AND LOWER(l.name) = LOWER(${next(parsed.label)}))`,
    );

  const lines = [
    `SELECT DISTINCT ${SEARCH_ROW_COLUMNS}, ${fullText ? "rank" : "0 as rank"}`,
    fullText ? FTS_ROWS : "FROM messages m",
  ];
  if (conditions.length > 0) lines.push(`WHERE ${conditions.join(" AND ")}`);
  lines.push(fullText ? "ORDER BY rank" : "ORDER BY m.date DESC");
  lines.push(`LIMIT ${next(limit)}`);
  return { sql: lines.join("\n"), params };
}

export function buildSmartFolderQuery(query: string, accountId?: string, limit?: number): SearchSql {
  return buildSearchSql(parseSearchQuery(expandDateTokens(query)), accountId, limit ?? 50);
}

/** The number of unread messages a saved query finds, as one row with `count`. */
export function buildSmartFolderUnreadCountQuery(query: string, accountId?: string): SearchSql {
  const parsed = { ...parseSearchQuery(expandDateTokens(query)), isUnread: true as const };
  const { sql, params } = buildSearchSql(parsed, accountId, COUNT_LIMIT);
  return {
    sql: sql
      .replace(/SELECT DISTINCT[\s\S]*?(?=FROM\s)/, "SELECT COUNT(DISTINCT m.id) as count ")
      .replace(/\s*ORDER BY [^\n]*/, "")
      .replace(/\s*LIMIT \$[0-9]+\s*$/, ""),
    params: params.slice(0, -1),
  };
}

/**
 * One `Thread` per thread among the rows, the first row of a thread standing for it, in row
 * order. A thread whose row is gone (or not listable) still shows, as one message with no flags.
 */
export async function searchRowsToThreads(rows: readonly SearchRow[]): Promise<Thread[]> {
  const firsts: SearchRow[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    if (seen.has(row.thread_id)) continue;
    seen.add(row.thread_id);
    firsts.push(row);
  }
  return Promise.all(
    firsts.map(async (row): Promise<Thread> => {
      const [labelIds, thread] = await Promise.all([
        getThreadLabelIds(row.account_id, row.thread_id),
        getThreadById(row.account_id, row.thread_id),
      ]);
      return {
        id: row.thread_id,
        accountId: row.account_id,
        subject: row.subject,
        snippet: row.snippet,
        lastMessageAt: row.date,
        messageCount: thread ? thread.message_count : 1,
        isRead: thread?.is_read === 1,
        isStarred: thread?.is_starred === 1,
        isPinned: thread?.is_pinned === 1,
        isMuted: thread?.is_muted === 1,
        hasAttachments: thread?.has_attachments === 1,
        labelIds,
        fromName: row.from_name,
        fromAddress: row.from_address,
      };
    }),
  );
}
