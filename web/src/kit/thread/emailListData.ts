/**
 * What the earlier mail list loads: a page of a view's threads, and the order of search hits.
 * Kept apart from the view so the benchmark and the tests reach the same queries.
 */
import { getThreadsByIds, getThreadsForAccount, getThreadsForCategory, toThreads, type Thread } from "../../core/data/threads";
import { getDb } from "../../core/db/database";
import { searchMessages } from "../../core/search/hybridSearch";
import { buildSmartFolderQuery, searchRowsToThreads, type SearchRow } from "../../core/search/searchSql";
import { VIEW_LABEL_IDS } from "../frame/navItems";

export const THREAD_PAGE_SIZE = 50;
export const MIN_SEARCH_LENGTH = 3;
export const SEARCH_DEBOUNCE_MS = 500;
export const SEARCH_HIT_LIMIT = 100;
export const TOP_HITS = 5;


/** The label a view lists; null for every thread of the account. */
export const viewLabelId = (view: string): string | null => (Object.hasOwn(VIEW_LABEL_IDS, view) ? VIEW_LABEL_IDS[view] || null : view);

export interface PageRequest {
  accountId: string;
  view: string;
  /** The split inbox's category; "All" or absent otherwise. */
  category?: string;
  /** The smart folder's query when the view is a loaded smart folder. */
  smartFolderQuery?: string;
  offset?: number;
}

export interface ThreadPage {
  threads: Thread[];
  hasMore: boolean;
}

/** One page of the view. A smart folder answers its first hits' threads at once and never pages. */
export async function loadThreadPage({ accountId, view, category, smartFolderQuery, offset = 0 }: PageRequest): Promise<ThreadPage> {
  if (smartFolderQuery !== undefined) {
    if (offset > 0) return { threads: [], hasMore: false };
    const { sql, params } = buildSmartFolderQuery(smartFolderQuery, accountId, THREAD_PAGE_SIZE);
    const rows = await (await getDb()).select<SearchRow>(sql, params);
    return { threads: await searchRowsToThreads(rows), hasMore: false };
  }
  const rows =
    view === "inbox" && category !== undefined && category !== "All"
      ? await getThreadsForCategory(accountId, category, THREAD_PAGE_SIZE, offset)
      : await getThreadsForAccount(accountId, viewLabelId(view), THREAD_PAGE_SIZE, offset);
  return { threads: await toThreads(accountId, rows), hasMore: rows.length === THREAD_PAGE_SIZE };
}

export interface SearchAnswer {
  threadIds: Set<string>;
  resultThreads: Thread[];
  order: Map<string, number>;
}

/**
 * Runs a search through the message index and answers the hit threads: each at the place of its
 * best hit, and those the list has not loaded read by id.
 */
export async function searchThreads(text: string, accountId: string | null, loaded: ReadonlyMap<string, Thread>): Promise<SearchAnswer> {
  const hits = await searchMessages(text, accountId, SEARCH_HIT_LIMIT);
  const order = new Map<string, number>();
  for (const hit of hits) if (!order.has(hit.thread_id)) order.set(hit.thread_id, order.size);
  const threadIds = new Set(order.keys());
  let resultThreads: Thread[] = [];
  if (accountId && threadIds.size > 0) {
    const missing = [...threadIds].filter((id) => !loaded.has(id));
    if (missing.length > 0) resultThreads = await toThreads(accountId, await getThreadsByIds(accountId, missing));
  }
  return { threadIds, resultThreads, order };
}

/** The hit rows in their two sections: the best by rank, the rest newest first. */
export function searchSections(
  loaded: readonly Thread[],
  resultThreads: readonly Thread[],
  threadIds: ReadonlySet<string>,
  order: ReadonlyMap<string, number>,
): { top: Thread[]; rest: Thread[] } {
  const byId = new Map<string, Thread>();
  for (const t of resultThreads) byId.set(t.id, t);
  for (const t of loaded) byId.set(t.id, t); // a loaded thread wins
  const rows = [...byId.values()].filter((t) => threadIds.has(t.id)).sort((a, b) => (order.get(a.id) ?? 999) - (order.get(b.id) ?? 999));
  return { top: rows.slice(0, TOP_HITS), rest: rows.slice(TOP_HITS).sort((a, b) => b.lastMessageAt - a.lastMessageAt) };
}
