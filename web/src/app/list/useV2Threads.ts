import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { missingThreadIds, type ThreadListRow } from "../../core/data/threads";
import { graphSyncMissingFolders } from "../../sync/graph/graphRepair";
import {
  THREAD_PAGE_SIZE,
  enrichParticipants,
  fetchViewPage,
  folderNeedsBackfill,
  toListThread,
  type PageTarget,
  type V2Thread,
  type V2View,
} from "./threadListData";

export type { ListThread, Person, V2Participant, V2Thread } from "./threadListData";
export {
  THREAD_PAGE_SIZE,
  enrichParticipants,
  searchRowToListThread,
  toListThread,
  toV2Thread,
} from "./threadListData";

export interface ViewThreads {
  threads: V2Thread[];
  loading: boolean;
  hasMore: boolean;
  loadMore(): void;
  /** Loads the view from its first page again. */
  refresh(): void;
  /** True while an empty folder is being fetched for the first time. */
  backfillingFolder: boolean;
}

/** How long a refresh waits after the last of a burst of mail changes. */
export const REFRESH_DEBOUNCE_MS = 600;
/** The snoozed view also looks again this often, for threads whose snooze ran out. */
export const SNOOZED_REFRESH_MS = 10_000;
const REFRESH_EVENTS = ["dariv-sync-done", "dariv-categories-changed", "dariv-threads-changed"] as const;

/**
 * One first load and everything that follows from it: its refreshes and the pages loaded after
 * it. Once a newer load starts (or the hook goes away) it is cancelled, and whatever it still
 * delivers is dropped.
 */
interface LoadSession {
  cancelled: boolean;
  target: PageTarget;
  nextOffset: number;
  hasMore: boolean;
  loadingMore: boolean;
}

const NO_SESSION: LoadSession = { cancelled: true, target: { accountId: null, viewId: "" }, nextOffset: 0, hasMore: false, loadingMore: false };

/** The newest sender lists replace those of the same threads; nothing else changes. */
function withParticipantsOf(list: V2Thread[], enriched: readonly V2Thread[], before: readonly V2Thread[]): V2Thread[] {
  const changed = new Map<string, V2Thread["participants"]>();
  enriched.forEach((t, i) => {
    if (t !== before[i]) changed.set(t.id, t.participants);
  });
  if (changed.size === 0) return list;
  return list.map((t) => {
    const participants = changed.get(t.id);
    return participants ? { ...t, participants } : t;
  });
}

/**
 * A refreshed first page laid over the list: fresh records first, except that a thread whose
 * senders were already filled in keeps them until the enrichment that follows; threads the page
 * no longer holds stay behind it; then newest first. Nothing is ever removed here.
 */
export function mergeRefreshedPage(list: readonly V2Thread[], fresh: readonly V2Thread[]): V2Thread[] {
  const listed = new Map(list.map((t) => [t.id, t]));
  const freshIds = new Set(fresh.map((t) => t.id));
  const merged = fresh.map((t) => {
    const before = listed.get(t.id);
    return before && before.participants.length > 1 ? { ...t, participants: before.participants } : t;
  });
  for (const t of list) if (!freshIds.has(t.id)) merged.push(t);
  return merged.sort((a, b) => b.lastDate - a.lastDate);
}

/**
 * The threads of the active view, page by page, kept fresh while mail data changes. A refresh
 * adds and updates, and drops only threads that are no longer stored: a thread that left the view
 * goes on the next first load, or is hidden by the frame after the action that moved it.
 */
export function useV2Threads(
  accountId: string | null,
  viewId: string,
  view: V2View | null,
  ownAddress: string | null,
): ViewThreads {
  const [threads, setThreads] = useState<V2Thread[]>([]);
  const [loading, setLoading] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const [backfillingFolder, setBackfillingFolder] = useState(false);
  const [refreshCount, setRefreshCount] = useState(0);
  const session = useRef<LoadSession>(NO_SESSION);
  const listed = useRef<readonly V2Thread[]>(threads);
  listed.current = threads;

  const kind = view?.kind;
  const labelId = view?.labelId;
  const query = view?.query;

  useEffect(() => {
    const target: PageTarget = { accountId, viewId, kind, labelId, query, ownAddress };
    const mine: LoadSession = { cancelled: false, target, nextOffset: 0, hasMore: false, loadingMore: false };
    session.current = mine;
    setBackfillingFolder(false);
    if (accountId === null) {
      setThreads([]);
      setHasMore(false);
      setLoading(false);
      return () => {
        mine.cancelled = true;
      };
    }
    const sent = viewId === "sent";
    const map = (rows: readonly ThreadListRow[]) => rows.map((r) => toListThread(r, viewId));

    const enrich = async (page: V2Thread[], failure: string) => {
      if (sent || page.length === 0) return;
      try {
        const enriched = await enrichParticipants(accountId, page);
        if (!mine.cancelled) setThreads((list) => withParticipantsOf(list, enriched, page));
      } catch (error) {
        if (!mine.cancelled) console.warn(failure, error);
      }
    };

    const backfill = async (folderLabel: string) => {
      try {
        if (!(await folderNeedsBackfill(accountId, folderLabel)) || mine.cancelled) return;
        setBackfillingFolder(true);
        // The fetch ends with its own "dariv-sync-done", whose refresh lists what arrived.
        await graphSyncMissingFolders(accountId, undefined, folderLabel);
      } catch (error) {
        console.warn("[ui-v2] folder-backfill failed:", error);
      } finally {
        if (!mine.cancelled) setBackfillingFolder(false);
      }
    };

    const firstLoad = async () => {
      setLoading(true);
      let rows: ThreadListRow[];
      try {
        rows = await fetchViewPage(target, 0);
      } catch (error) {
        if (!mine.cancelled) {
          console.warn("[ui-v2] loadThreads failed:", error);
          setLoading(false);
        }
        return;
      }
      if (mine.cancelled) return;
      const page = map(rows);
      setThreads(page);
      mine.hasMore = rows.length >= THREAD_PAGE_SIZE;
      mine.nextOffset = rows.length;
      setHasMore(mine.hasMore);
      await enrich(page, "[ui-v2] enrichParticipants failed:");
      if (mine.cancelled) return;
      // The list is in: from here on an empty folder shows that it is being fetched, not loading.
      setLoading(false);
      if (rows.length === 0 && kind === "folder" && labelId) await backfill(labelId);
    };

    const refresh = async () => {
      try {
        const rows = await fetchViewPage(target, 0);
        if (mine.cancelled) return;
        // A thread that left the view stays until the next first load, but one whose every
        // message left the server is gone from the store: listed, each action on it would fail.
        const fresh = map(rows);
        const freshIds = new Set(fresh.map((t) => t.id));
        const gone = await missingThreadIds(accountId, listed.current.filter((t) => !freshIds.has(t.id)).map((t) => t.id));
        if (mine.cancelled || (rows.length === 0 && gone.size === 0)) return;
        setThreads((list) => {
          const kept = gone.size > 0 ? list.filter((t) => !gone.has(t.id)) : list;
          return rows.length === 0 ? kept : mergeRefreshedPage(kept, fresh);
        });
        if (rows.length === 0) return;
        await enrich(fresh, "[ui-v2] enrichParticipants (refresh) failed:");
      } catch (error) {
        if (!mine.cancelled) console.warn("[ui-v2] sync refresh failed:", error);
      }
    };

    startedInBackground(firstLoad());

    let debounce: ReturnType<typeof setTimeout> | undefined;
    const refreshSoon = () => {
      clearTimeout(debounce);
      debounce = setTimeout(() => startedInBackground(refresh()), REFRESH_DEBOUNCE_MS);
    };
    for (const name of REFRESH_EVENTS) window.addEventListener(name, refreshSoon);
    const snoozedTimer = viewId === "snoozed" ? setInterval(() => startedInBackground(refresh()), SNOOZED_REFRESH_MS) : undefined;

    return () => {
      mine.cancelled = true;
      clearTimeout(debounce);
      clearInterval(snoozedTimer);
      for (const name of REFRESH_EVENTS) window.removeEventListener(name, refreshSoon);
    };
  }, [accountId, viewId, kind, labelId, query, ownAddress, refreshCount]);

  const loadMore = useCallback(() => {
    const mine = session.current;
    const { accountId: account, viewId: loadedView } = mine.target;
    if (mine.cancelled || account === null || mine.loadingMore || !mine.hasMore) return;
    mine.loadingMore = true;
    const next = async () => {
      try {
        const rows = await fetchViewPage(mine.target, mine.nextOffset);
        if (mine.cancelled) return;
        const page = rows.map((r) => toListThread(r, loadedView));
        setThreads((list) => [...list, ...page]);
        mine.hasMore = rows.length >= THREAD_PAGE_SIZE;
        mine.nextOffset += rows.length;
        setHasMore(mine.hasMore);
        if (loadedView !== "sent" && page.length > 0) {
          try {
            const enriched = await enrichParticipants(account, page);
            if (!mine.cancelled) setThreads((list) => withParticipantsOf(list, enriched, page));
          } catch (error) {
            if (!mine.cancelled) console.warn("[ui-v2] enrichParticipants (page) failed:", error);
          }
        }
      } catch (error) {
        if (!mine.cancelled) console.warn("[ui-v2] loadMore failed:", error);
      } finally {
        mine.loadingMore = false;
      }
    };
    startedInBackground(next());
  }, []);

  const refresh = useCallback(() => setRefreshCount((n) => n + 1), []);

  return useMemo(
    () => ({ threads, loading, hasMore, loadMore, refresh, backfillingFolder }),
    [threads, loading, hasMore, loadMore, refresh, backfillingFolder],
  );
}

export const useViewThreads = useV2Threads;
