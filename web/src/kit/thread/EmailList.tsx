/**
 * The earlier mail list: the search bar, a header with the view's name and count, the split
 * inbox's tabs, the bar of bulk actions, and the rows, page by page. It loads into the thread
 * store and draws what the store holds, so an email action that removes a thread removes its row.
 */
import { Archive, Ban, ChevronRight, FolderSearch, Package, Trash2, X } from "lucide-react";
import { useDraggable } from "@dnd-kit/core";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { archiveThread, permanentDeleteThread, spamThread, trashThread } from "../../actions/emailActions";
import { getBundleRules, getBundleSummaries, getHeldThreadIds, type BundleSummary, type DbBundleRule } from "../../core/data/bundles";
import { getThreadsWithPendingFollowUp } from "../../core/data/followUps";
import { getMessagesForThread } from "../../core/data/messages";
import { deleteLocalThread, type Thread } from "../../core/data/threads";
import { getCategoriesForThreads, getCategoryUnreadCounts } from "../../services/categories/categoryStore";
import { getEmailProvider } from "../../services/emailProviders";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { useContextMenuStore } from "../../stores/contextMenuStore";
import { useLabelStore } from "../../stores/labelStore";
import { useSmartFolderStore } from "../../stores/smartFolderStore";
import { navigateToView, openThread, useCurrentCategory, useCurrentThreadId, useCurrentView } from "../../stores/threadNavigation";
import { useThreadStore } from "../../stores/threadStore";
import { useUiStore, type ReadFilter } from "../../stores/uiStore";
import { joinClasses } from "../Button";
import { CategoryTabs } from "./CategoryTabs";
import { EmailListEmptyState, ThreadListSkeleton } from "./EmptyState";
import { loadThreadPage, searchSections, THREAD_PAGE_SIZE, type PageRequest } from "./emailListData";
import { forgetRunningSearch, SearchBar } from "./SearchBar";
import { providerDraftId } from "./threadActions";
import { ThreadRow } from "./ThreadRow";

export const LOAD_MORE_THRESHOLD_PX = 200;
export const RELOAD_DEBOUNCE_MS = 500;
const STAGGERED_ROWS = 15;

export const conversationCount = (n: number) => `${n} conversation${n === 1 ? "" : "s"}`;
const titleCase = (text: string) => text.replace(/(^|\s)(\S)/g, (_m, space: string, first: string) => space + first.toUpperCase());

/** The visible threads: the read filter over the loaded ones. */
export function filterByRead(threads: readonly Thread[], filter: ReadFilter): Thread[] {
  if (filter === "unread") return threads.filter((t) => !t.isRead);
  if (filter === "read") return threads.filter((t) => t.isRead);
  return [...threads];
}

interface Metadata {
  categoryOf: Map<string, string>;
  unreadCounts: Map<string, number>;
  followUps: Set<string>;
  bundleRules: DbBundleRule[];
  bundleSummaries: Map<string, BundleSummary>;
  heldIds: Set<string>;
}

const NO_METADATA: Metadata = {
  categoryOf: new Map(),
  unreadCounts: new Map(),
  followUps: new Set(),
  bundleRules: [],
  bundleSummaries: new Map(),
  heldIds: new Set(),
};

const fallback = <T,>(work: Promise<T>, value: T) => work.catch(() => value);

async function loadMetadata(accountId: string, view: string, unified: boolean, ids: string[]): Promise<Metadata> {
  const inbox = view === "inbox";
  const [categoryOf, unreadCounts, followUps, rules, heldIds] = await Promise.all([
    inbox && unified && ids.length > 0 ? getCategoriesForThreads(accountId, ids) : Promise.resolve(new Map<string, string>()),
    inbox ? getCategoryUnreadCounts(accountId) : Promise.resolve(new Map<string, number>()),
    ids.length > 0 ? fallback(getThreadsWithPendingFollowUp(accountId, ids), new Set<string>()) : Promise.resolve(new Set<string>()),
    inbox ? fallback(getBundleRules(accountId), [] as DbBundleRule[]) : Promise.resolve([] as DbBundleRule[]),
    inbox ? fallback(getHeldThreadIds(accountId), new Set<string>()) : Promise.resolve(new Set<string>()),
  ]);
  const bundleRules = rules.filter((r) => r.is_bundled);
  const bundleSummaries =
    bundleRules.length > 0 ? await fallback(getBundleSummaries(accountId, bundleRules.map((r) => r.category)), new Map<string, BundleSummary>()) : new Map<string, BundleSummary>();
  return { categoryOf, unreadCounts, followUps, bundleRules, bundleSummaries, heldIds };
}

// Only Gmail names drafts apart from their messages. Offline it cannot be asked; the draft still
// opens, and saving it makes a new one.
const draftIdOrNone = async (accountId: string, messageId: string, threadId: string) => {
  const account = useAccountStore.getState().accounts.find((a) => a.id === accountId);
  if (account?.provider !== "gmail_api") return messageId;
  try {
    return await providerDraftId(await getEmailProvider(accountId), messageId, threadId);
  } catch (error) {
    console.warn("Failed to look up the draft at the provider:", error);
    return null;
  }
};

/** Opens a stored draft in the composer, keeping its id so that editing it makes no second draft. */
export async function openDraft(accountId: string, threadId: string): Promise<void> {
  try {
    const messages = await getMessagesForThread(accountId, threadId);
    const last = messages[messages.length - 1];
    if (!last) return;
    const split = (text: string | null | undefined) => (text ?? "").split(",").map((a) => a.trim()).filter(Boolean);
    useComposerStore.getState().openComposer({
      mode: "new",
      to: split(last.to_addresses),
      cc: split(last.cc_addresses),
      bcc: split(last.bcc_addresses),
      subject: last.subject ?? "",
      bodyHtml: last.body_html ?? last.body_text ?? "",
      threadId,
      draftId: (await draftIdOrNone(accountId, last.id, threadId)) ?? undefined,
    });
  } catch (error) {
    console.error("Failed to open draft:", error);
  }
}

/** Runs a bulk action on the selection, which leaves the list at once. */
export async function bulkAct(kind: "archive" | "delete" | "spam", view: string): Promise<void> {
  const accountId = useAccountStore.getState().activeAccountId;
  const ids = [...useThreadStore.getState().selectedThreadIds];
  if (!accountId || ids.length === 0) return;
  const providerMessages = await messageIdsFor(accountId, ids);
  useThreadStore.getState().removeThreads(ids);
  const each = async (work: (id: string) => Promise<unknown>, what: string) => {
    try {
      await Promise.all(ids.map(work));
    } catch (error) {
      console.error(what, error);
    }
  };
  if (kind === "archive") await each((id) => archiveThread(accountId, id, providerMessages.get(id) ?? []), "Bulk archive failed:");
  else if (kind === "delete")
    await each(
      (id) =>
        view === "trash"
          ? permanentDeleteThread(accountId, id, providerMessages.get(id) ?? []).then(() => deleteLocalThread(accountId, id))
          : trashThread(accountId, id, providerMessages.get(id) ?? []),
      "Bulk delete failed:",
    );
  else await each((id) => spamThread(accountId, id, providerMessages.get(id) ?? [], view !== "spam"), "Bulk spam failed:");
}

// IMAP and Microsoft 365 act on the listed messages only; Gmail takes the whole thread by its id.
async function messageIdsFor(accountId: string, threadIds: readonly string[]): Promise<Map<string, string[]>> {
  const account = useAccountStore.getState().accounts.find((a) => a.id === accountId);
  const ids = new Map<string, string[]>();
  if (!account || account.provider === "gmail_api") return ids;
  for (const id of threadIds) ids.set(id, (await getMessagesForThread(accountId, id)).map((m) => m.id));
  return ids;
}

const Row = memo(function Row({
  thread,
  index,
  open,
  onClick,
  onContextMenu,
  category,
  hasFollowUp,
  dragIds,
  view,
}: {
  thread: Thread;
  index: number;
  open: boolean;
  onClick(thread: Thread): void;
  onContextMenu(event: MouseEvent, threadId: string): void;
  category?: string;
  hasFollowUp: boolean;
  dragIds: string[];
  view: string;
}) {
  const { setNodeRef, listeners, attributes } = useDraggable({ id: `thread:${thread.id}`, data: { threadIds: dragIds, sourceLabel: view } });
  return (
    <div
      ref={setNodeRef}
      {...listeners}
      {...attributes}
      role={undefined}
      tabIndex={undefined}
      data-thread-id={thread.id}
      className={index < STAGGERED_ROWS ? "stagger-in" : undefined}
      style={index < STAGGERED_ROWS ? { animationDelay: `${index * 30}ms` } : undefined}
    >
      <ThreadRow
        thread={thread}
        isSelected={open}
        onClick={onClick}
        onContextMenu={onContextMenu}
        category={category}
        showCategoryBadge={category !== undefined}
        hasFollowUp={hasFollowUp}
      />
    </div>
  );
});

export function EmailList({ width }: { width?: number }) {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const view = useCurrentView();
  const routeCategory = useCurrentCategory();
  const openId = useCurrentThreadId();
  const split = useUiStore((s) => s.inboxViewMode) === "split";
  const readFilter = useUiStore((s) => s.readFilter);
  const threads = useThreadStore((s) => s.threads);
  const selected = useThreadStore((s) => s.selectedThreadIds);
  const isLoading = useThreadStore((s) => s.isLoading);
  const searchThreadIds = useThreadStore((s) => s.searchThreadIds);
  const searchResultThreads = useThreadStore((s) => s.searchResultThreads);
  const searchOrder = useThreadStore((s) => s.searchOrder);
  const searchQuery = useThreadStore((s) => s.searchQuery);
  const isSearching = useThreadStore((s) => s.isSearching);
  const labels = useLabelStore((s) => s.labels);
  const folders = useSmartFolderStore((s) => s.folders);

  const category = view === "inbox" && split ? routeCategory : "All";
  const unified = view === "inbox" && !split;
  const folderId = view.startsWith("smart-folder:") ? view.slice("smart-folder:".length) : null;
  const folder = folderId === null ? undefined : folders.find((f) => f.id === folderId);
  const folderQuery = folder?.query;

  const [hasMore, setHasMore] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [meta, setMeta] = useState<Metadata>(NO_METADATA);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const body = useRef<HTMLDivElement>(null);
  // Each first-page load takes the next number; answers of older ones are dropped.
  const generation = useRef(0);
  const request = useRef<PageRequest | null>(null);
  const loadingMoreRef = useRef(false);
  const hasMoreRef = useRef(true);

  const loadFirstPage = useCallback(async () => {
    const mine = ++generation.current;
    const store = useThreadStore.getState();
    if (!accountId) {
      request.current = null;
      store.setThreads([]);
      return;
    }
    if (store.searchThreadIds !== null) return;
    const req: PageRequest = { accountId, view, category, ...(folderQuery !== undefined ? { smartFolderQuery: folderQuery } : {}) };
    request.current = req;
    store.setLoading(true);
    setHasMore(true);
    hasMoreRef.current = true;
    try {
      const page = await loadThreadPage(req);
      if (mine !== generation.current) return;
      useThreadStore.getState().setThreads(page.threads);
      setHasMore(page.hasMore);
      hasMoreRef.current = page.hasMore;
    } catch (error) {
      if (mine === generation.current) console.error("Failed to load threads:", error);
    } finally {
      if (mine === generation.current) useThreadStore.getState().setLoading(false);
    }
  }, [accountId, view, category, folderQuery]);

  const loadMore = useCallback(async () => {
    const req = request.current;
    if (!req || loadingMoreRef.current || !hasMoreRef.current) return;
    const mine = generation.current;
    loadingMoreRef.current = true;
    setLoadingMore(true);
    try {
      const page = await loadThreadPage({ ...req, offset: useThreadStore.getState().threads.length });
      if (mine !== generation.current) return;
      if (page.threads.length > 0) useThreadStore.getState().setThreads([...useThreadStore.getState().threads, ...page.threads]);
      setHasMore(page.hasMore);
      hasMoreRef.current = page.hasMore;
    } catch (error) {
      console.error("Failed to load more threads:", error);
    } finally {
      loadingMoreRef.current = false;
      setLoadingMore(false);
    }
  }, []);

  // A new account, view or category starts afresh: the old search does not belong to it.
  useEffect(() => {
    forgetRunningSearch();
    useThreadStore.getState().clearSearch();
  }, [accountId, view, category]);

  useEffect(() => {
    void loadFirstPage();
  }, [loadFirstPage]);

  const loadedIds = useMemo(() => threads.map((t) => t.id).join("\n"), [threads]);
  useEffect(() => {
    if (!accountId) {
      setMeta(NO_METADATA);
      return;
    }
    let live = true;
    loadMetadata(accountId, view, unified, loadedIds === "" ? [] : loadedIds.split("\n")).then(
      (loaded) => live && setMeta(loaded),
      (error: unknown) => live && console.error("Failed to load thread metadata:", error),
    );
    return () => {
      live = false;
    };
  }, [accountId, view, unified, loadedIds]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onSyncDone = () => {
      if (useThreadStore.getState().searchThreadIds !== null) return;
      clearTimeout(timer);
      timer = setTimeout(() => void loadFirstPage(), RELOAD_DEBOUNCE_MS);
    };
    const onCategories = () => {
      if (!accountId) return;
      if (view === "inbox")
        getCategoryUnreadCounts(accountId).then(
          (unreadCounts) => setMeta((m) => ({ ...m, unreadCounts })),
          (error: unknown) => console.warn("Failed to refresh category counts:", error),
        );
      void loadFirstPage();
    };
    window.addEventListener("dariv-sync-done", onSyncDone);
    window.addEventListener("dariv-categories-changed", onCategories);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("dariv-sync-done", onSyncDone);
      window.removeEventListener("dariv-categories-changed", onCategories);
    };
  }, [accountId, view, loadFirstPage]);

  useEffect(() => {
    const node = body.current;
    if (!node) return;
    const onScroll = () => {
      if (node.scrollHeight - node.scrollTop - node.clientHeight < LOAD_MORE_THRESHOLD_PX) void loadMore();
    };
    node.addEventListener("scroll", onScroll, { passive: true });
    return () => node.removeEventListener("scroll", onScroll);
  }, [loadMore]);

  useEffect(() => {
    if (!openId) return;
    body.current?.querySelector(`[data-thread-id="${CSS.escape(openId)}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [openId, threads]);

  const searchActive = searchThreadIds !== null;
  const visible = useMemo(() => (searchActive ? [] : filterByRead(threads, readFilter)), [searchActive, threads, readFilter]);
  const sections = useMemo(
    () => (searchThreadIds ? searchSections(threads, searchResultThreads, searchThreadIds, searchOrder) : null),
    [threads, searchResultThreads, searchThreadIds, searchOrder],
  );
  const hitCount = sections ? sections.top.length + sections.rest.length : 0;
  const counted = searchActive ? hitCount : visible.length;
  const bundledCategories = useMemo(() => new Set(meta.bundleRules.map((r) => r.category)), [meta.bundleRules]);
  const rows = useMemo(
    () =>
      unified && !searchActive
        ? visible.filter((t) => !meta.heldIds.has(t.id) && !bundledCategories.has(meta.categoryOf.get(t.id) ?? ""))
        : visible,
    [unified, searchActive, visible, meta, bundledCategories],
  );

  const onClick = useCallback(
    (thread: Thread) => {
      if (view === "drafts" && accountId) void openDraft(accountId, thread.id);
      else openThread(thread.id);
    },
    [view, accountId],
  );
  const onContextMenu = useCallback((event: MouseEvent, threadId: string) => {
    event.preventDefault();
    useContextMenuStore.getState().openMenu("thread", { x: event.clientX, y: event.clientY }, { threadId });
  }, []);

  const title = folderId !== null ? (folder?.name ?? "Smart Folder") : view === "inbox" && split ? `Inbox — ${category}` : titleCase(labels.find((l) => l.id === view)?.name ?? view);

  const renderRows = (list: readonly Thread[], offset = 0, badge = unified) =>
    list.map((thread, i) => {
      const prev = list[i - 1];
      return (
        <div key={thread.id}>
          {prev?.isPinned && !thread.isPinned && <div className="px-3 py-1 text-[0.6875rem] uppercase text-text-tertiary">Other emails</div>}
          <Row
            thread={thread}
            index={i + offset}
            open={thread.id === openId}
            onClick={onClick}
            onContextMenu={onContextMenu}
            category={badge ? (meta.categoryOf.get(thread.id) ?? "Primary") : undefined}
            hasFollowUp={meta.followUps.has(thread.id)}
            dragIds={selected.has(thread.id) ? [...selected] : [thread.id]}
            view={view}
          />
        </div>
      );
    });

  const bundles =
    unified &&
    meta.bundleRules
      .filter((rule) => (meta.bundleSummaries.get(rule.category)?.count ?? 0) > 0)
      .map((rule) => {
        const summary = meta.bundleSummaries.get(rule.category)!;
        const open = expanded.has(rule.category);
        return (
          <div key={rule.id} data-bundle={rule.category}>
            <button
              type="button"
              onClick={() =>
                setExpanded((s) => {
                  const next = new Set(s);
                  if (open) next.delete(rule.category);
                  else next.add(rule.category);
                  return next;
                })
              }
              className="w-full flex items-center gap-2 px-3 py-2 hover:bg-bg-hover text-left"
            >
              <span className="w-8 h-8 rounded-full bg-bg-tertiary flex items-center justify-center">
                <Package size={14} />
              </span>
              <span className="flex-1 min-w-0">
                <span className="text-sm font-medium">{rule.category}</span>
                <span className="ml-2 px-1.5 rounded-full bg-accent/15 text-accent text-[0.625rem]">{summary.count}</span>
                <span className="block text-xs text-text-tertiary truncate">
                  {summary.latestSender ? `${summary.latestSender}: ` : ""}
                  {summary.latestSubject ?? ""}
                </span>
              </span>
              <ChevronRight size={14} className={joinClasses("transition-transform", open && "rotate-90")} />
            </button>
            {open && <div className="pl-4">{renderRows(visible.filter((t) => meta.categoryOf.get(t.id) === rule.category), 0, false)}</div>}
          </div>
        );
      });

  let content;
  if (isSearching && hitCount === 0)
    content = (
      <div className="flex flex-col items-center justify-center gap-2 py-16 text-sm text-text-secondary" data-searching="">
        <span className="w-8 h-8 rounded-full border-2 border-accent border-t-transparent animate-spin" />
        Söker...
      </div>
    );
  else if (isLoading && threads.length === 0) content = <ThreadListSkeleton />;
  else if (counted === 0 && meta.bundleRules.length === 0)
    content = <EmailListEmptyState searchQuery={searchActive ? searchQuery : null} activeAccountId={accountId} activeLabel={view} readFilter={readFilter} activeCategory={category} />;
  else if (sections && hitCount > 0)
    content = (
      <>
        {bundles}
        <div className="px-3 py-1 text-[0.625rem] uppercase tracking-wide bg-bg-tertiary text-text-tertiary" data-search-section="top">
          Bästa resultat
        </div>
        {renderRows(sections.top, 0, false)}
        {sections.rest.length > 0 && (
          <>
            <div className="px-3 py-1 text-[0.625rem] uppercase tracking-wide bg-bg-tertiary text-text-tertiary" data-search-section="rest">
              Alla resultat
            </div>
            {renderRows(sections.rest, 5, false)}
          </>
        )}
      </>
    );
  else
    content = (
      <>
        {bundles}
        {renderRows(rows)}
        {loadingMore && <div className="py-3 text-center text-xs text-text-tertiary">Loading more...</div>}
        {!hasMore && threads.length > THREAD_PAGE_SIZE && <div className="py-3 text-center text-xs text-text-tertiary">All conversations loaded</div>}
      </>
    );

  const selectedCount = selected.size;
  // "Select all" takes the rows in view only: hidden threads (filtered, bundled, held) must not be
  // archived or deleted by a click that never showed them.
  const shownIds = sections ? [...sections.top, ...sections.rest].map((t) => t.id) : rows.map((t) => t.id);
  return (
    <section className="h-full min-h-0 flex flex-col bg-bg-primary" aria-label="EmailList" style={width ? { width, minWidth: 240 } : undefined} data-email-list="">
      <SearchBar />
      <div className="flex items-center gap-2 px-3 py-2 border-b border-border-primary">
        <div className="flex-1 min-w-0">
          <h2 className="flex items-center gap-1 text-sm font-semibold truncate" data-list-title="">
            {folderId !== null && <FolderSearch size={14} />}
            {title}
          </h2>
          <p className="text-xs text-text-tertiary" data-list-count="">
            {conversationCount(counted)}
          </p>
        </div>
        <select
          aria-label="Read filter"
          value={readFilter}
          onChange={(e) => useUiStore.getState().setReadFilter(e.target.value as ReadFilter)}
          className="text-xs rounded border border-border-primary bg-bg-primary px-1.5 py-0.5"
        >
          <option value="all">All</option>
          <option value="unread">Unread</option>
          <option value="read">Read</option>
        </select>
      </div>
      {view === "inbox" && split && (
        <CategoryTabs activeCategory={category} unreadCounts={meta.unreadCounts} onCategoryChange={(c) => navigateToView("inbox", { category: c })} />
      )}
      {selectedCount > 0 && (
        <div className="slide-down-enter-done flex items-center gap-2 px-3 py-1.5 border-b border-border-primary bg-bg-secondary text-xs" data-selection-bar="">
          <span className="flex-1">{selectedCount} selected</span>
          {selectedCount < shownIds.length && (
            <button type="button" onClick={() => useThreadStore.setState({ selectedThreadIds: new Set(shownIds) })} className="text-accent">
              Select all
            </button>
          )}
          <button type="button" title="Archive selected" onClick={() => void bulkAct("archive", view)} className="p-1 rounded hover:bg-bg-hover">
            <Archive size={14} />
          </button>
          <button type="button" title="Delete selected" onClick={() => void bulkAct("delete", view)} className="p-1 rounded hover:bg-bg-hover">
            <Trash2 size={14} />
          </button>
          <button type="button" title={view === "spam" ? "Not spam" : "Report spam"} onClick={() => void bulkAct("spam", view)} className="p-1 rounded hover:bg-bg-hover">
            <Ban size={14} />
          </button>
          <button type="button" title="Clear selection" onClick={() => useThreadStore.getState().clearMultiSelect()} className="p-1 rounded hover:bg-bg-hover">
            <X size={14} />
          </button>
        </div>
      )}
      <div ref={body} className="flex-1 min-h-0 overflow-y-auto" data-list-body="">
        {content}
      </div>
    </section>
  );
}
