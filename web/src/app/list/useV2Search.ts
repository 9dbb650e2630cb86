/**
 * The search behind the view bar's search field: searches while the user types, keeps the
 * matching threads with their rank, loads the matches the view has not loaded, and hands the best
 * of them to the body prefetch so that opening a result is quick.
 */
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getThreadsByIds } from "../../core/data/threads";
import { searchMessages } from "../../core/search/hybridSearch";
import type { SearchRow } from "../../core/search/searchSql";
import { cancelBodyPrefetch, prefetchThreadBodies, resetBodyPrefetch } from "./bodyPrefetch";
import { searchRowToListThread, type V2Thread } from "./threadListData";

export const SEARCH_MIN_CHARS = 3;
export const SEARCH_DEBOUNCE_MS = 500;
export const SEARCH_HIT_LIMIT = 100;
export const SEARCH_PREFETCH_THREADS = 20;

export interface V2Search {
  open: boolean;
  query: string;
  isSearching: boolean;
  /** The matching thread ids; null while no result applies (the list shows the view). */
  threadIds: ReadonlySet<string> | null;
  /** Every matching thread, loaded by id (only with an account). */
  extraThreads: V2Thread[];
  /** Thread id → rank, 0 for the best. */
  order: ReadonlyMap<string, number>;
  openSearch(): void;
  closeSearch(): void;
  setQuery(query: string): void;
  runNow(): void;
  clear(): void;
}

interface SearchResult {
  threadIds: ReadonlySet<string> | null;
  extraThreads: V2Thread[];
  order: ReadonlyMap<string, number>;
}

const NO_RESULT: SearchResult = { threadIds: null, extraThreads: [], order: new Map() };

// Characters as the user sees them count, not UTF-16 units: two emoji are not a search.
const charCount = (text: string) => Array.from(text).length;

/** The distinct threads of the hits in hit order; a thread's rank is that of its first hit. */
export function rankThreads(hits: readonly Pick<SearchRow, "thread_id">[]): Map<string, number> {
  const order = new Map<string, number>();
  for (const hit of hits) if (!order.has(hit.thread_id)) order.set(hit.thread_id, order.size);
  return order;
}

export function useV2Search(accountId: string | null): V2Search {
  const [open, setOpen] = useState(false);
  const [query, setQueryText] = useState("");
  const [isSearching, setIsSearching] = useState(false);
  const [result, setResult] = useState<SearchResult>(NO_RESULT);

  // Only the search holding the latest number may apply results or end the spinner.
  const sequence = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const queryRef = useRef("");
  const accountRef = useRef(accountId);
  accountRef.current = accountId;

  const cancelTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const search = useCallback(async (text: string) => {
    const trimmed = text.trim();
    if (charCount(trimmed) < SEARCH_MIN_CHARS) return;
    const mine = ++sequence.current;
    const account = accountRef.current;
    setIsSearching(true);
    cancelBodyPrefetch();
    setResult({ threadIds: new Set(), extraThreads: [], order: new Map() });
    try {
      const hits = await searchMessages(trimmed, account, SEARCH_HIT_LIMIT);
      if (mine !== sequence.current) return;
      const order = rankThreads(hits);
      const ranked = Array.from(order.keys());
      let extraThreads: V2Thread[] = [];
      if (account && ranked.length > 0) {
        try {
          extraThreads = (await getThreadsByIds(account, ranked)).map(searchRowToListThread);
        } catch (error) {
          console.warn("[v2-search] getThreadsByIds failed:", error);
        }
      }
      if (mine !== sequence.current) return;
      // The list re-sorts on this; typing in the field must not wait for it.
      startTransition(() => setResult({ threadIds: new Set(ranked), extraThreads, order }));
      if (account) prefetchThreadBodies(account, ranked, SEARCH_PREFETCH_THREADS);
    } catch (error) {
      console.warn("[v2-search] search failed:", error);
      if (mine === sequence.current) setResult(NO_RESULT);
    } finally {
      if (mine === sequence.current) setIsSearching(false);
    }
  }, []);

  const setQuery = useCallback(
    (text: string) => {
      setQueryText(text);
      queryRef.current = text;
      cancelTimer();
      if (charCount(text.trim()) < SEARCH_MIN_CHARS) {
        sequence.current += 1;
        setIsSearching(false);
        setResult(NO_RESULT);
        return;
      }
      timer.current = setTimeout(() => {
        timer.current = null;
        void search(text);
      }, SEARCH_DEBOUNCE_MS);
    },
    [cancelTimer, search],
  );

  const runNow = useCallback(() => {
    cancelTimer();
    if (queryRef.current.trim()) void search(queryRef.current);
  }, [cancelTimer, search]);

  const clear = useCallback(() => {
    cancelTimer();
    sequence.current += 1;
    queryRef.current = "";
    setQueryText("");
    setIsSearching(false);
    setResult(NO_RESULT);
  }, [cancelTimer]);

  const openSearch = useCallback(() => setOpen(true), []);
  const closeSearch = useCallback(() => {
    clear();
    setOpen(false);
  }, [clear]);

  // Results, the done set of the prefetch and the field itself belong to the account they were
  // made for.
  const searchedAccount = useRef(accountId);
  useEffect(() => {
    if (searchedAccount.current === accountId) return;
    searchedAccount.current = accountId;
    closeSearch();
    resetBodyPrefetch();
  }, [accountId, closeSearch]);

  // A search finishing after the frame went away has nobody to show its results to.
  useEffect(
    () => () => {
      cancelTimer();
      sequence.current += 1;
    },
    [cancelTimer],
  );

  return useMemo(
    () => ({
      open,
      query,
      isSearching,
      threadIds: result.threadIds,
      extraThreads: result.extraThreads,
      order: result.order,
      openSearch,
      closeSearch,
      setQuery,
      runNow,
      clear,
    }),
    [open, query, isSearching, result, openSearch, closeSearch, setQuery, runNow, clear],
  );
}

/**
 * The list while a search result applies: the view's own matches and the loaded ones, each once
 * (the view's record first), best rank first, then newest first. Without a result, the view's
 * threads as they are.
 */
export function searchDisplayThreads(
  viewThreads: readonly V2Thread[],
  search: Pick<V2Search, "threadIds" | "extraThreads" | "order">,
): readonly V2Thread[] {
  const ids = search.threadIds;
  if (ids === null) return viewThreads;
  const seen = new Set<string>();
  const matches: V2Thread[] = [];
  for (const thread of [...viewThreads, ...search.extraThreads]) {
    if (!ids.has(thread.id) || seen.has(thread.id)) continue;
    seen.add(thread.id);
    matches.push(thread);
  }
  const rankOf = (t: V2Thread) => search.order.get(t.id) ?? Number.POSITIVE_INFINITY;
  return matches.sort((a, b) => rankOf(a) - rankOf(b) || b.lastDate - a.lastDate);
}
