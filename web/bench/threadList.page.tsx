/**
 * The thread list benchmark's page: our mail list (the data hook and `ThreadList` with its rows
 * and style sheet) or a plain TanStack Virtual list of the same rows, mounted on demand in a pane
 * the size of the list column. The page's host bridge is a function the driver exposes, which
 * hands each call to `dariv-hostd`; both lists read through it.
 */
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../src/locales";
import "../src/app/frame/styles";
import { ThreadList } from "../src/app/list/ThreadList";
import { THREAD_PAGE_SIZE, fetchViewPage, type PageTarget, type V2View } from "../src/app/list/threadListData";
import { useV2Threads, type ViewThreads } from "../src/app/list/useV2Threads";
import type { ThreadListRow } from "../src/core/data/threads";
import type { V2Message } from "../src/app/reading/useThreadMessages";
import { PlainRows } from "./plainList";
import { ACCOUNT, OWN, afterPaintOf, bridgeToDriver, frames, listPane, pageInAll, pollUntil, scrollToEnd, type PagedProbe } from "./benchPage";

declare global {
  interface Window {
    threadListBench: typeof api;
  }
}

bridgeToDriver();

const INBOX: V2View = { id: "inbox", name: "INBOX", unread: 0, builtin: true, kind: "builtin" };
const TARGET: PageTarget = { accountId: ACCOUNT, viewId: "inbox", kind: "builtin", ownAddress: OWN };
/** The plain list's row: the same height as our rows' estimate, one line of text. */
const PLAIN_ROW_PX = 65;

const noop = () => undefined;
const NO_MESSAGES = new Map<string, V2Message[]>();
const NO_IDS = new Set<string>();

let probe: PagedProbe | null = null;

function Ours() {
  const state: ViewThreads = useV2Threads(ACCOUNT, "inbox", INBOX, OWN);
  const latest = useRef(state);
  latest.current = state;
  useEffect(() => {
    probe = {
      count: () => latest.current.threads.length,
      hasMore: () => latest.current.hasMore,
      loading: () => latest.current.loading,
      loadMore: () => latest.current.loadMore(),
    };
  }, []);
  return (
    <ThreadList
      threads={state.threads}
      messagesByThreadId={NO_MESSAGES}
      activeThreadId={null}
      focusedMessageId={null}
      multiSelected={NO_IDS}
      expandedThreadIds={NO_IDS}
      accountId={ACCOUNT}
      onOpenPopout={noop}
      onSelect={noop}
      onSelectMessage={noop}
      onToggleExpand={noop}
      onToggleMulti={noop}
      onRangeSelect={noop}
      onContextMenu={noop}
      loading={state.loading}
      loadingLabel=""
      viewId="inbox"
      isSearchActive={false}
      hasMore={state.hasMore}
      onLoadMore={state.loadMore}
      backfillingFolder={state.backfillingFolder}
    />
  );
}

const SCROLLER: CSSProperties = { flex: 1, minHeight: 0, height: "100%", overflowY: "auto" };

/** The peer: the same page query, the rows as one line of text each, nothing else. */
function Plain() {
  const [rows, setRows] = useState<ThreadListRow[]>([]);
  const latest = useRef({ rows, more: false, running: false, offset: 0 });
  latest.current.rows = rows;
  useEffect(() => {
    let live = true;
    void fetchViewPage(TARGET, 0).then((page) => {
      if (!live) return;
      latest.current.more = page.length >= THREAD_PAGE_SIZE;
      latest.current.offset = page.length;
      setRows(page);
    });
    probe = {
      count: () => latest.current.rows.length,
      hasMore: () => latest.current.more,
      loading: () => false,
      loadMore: () => {
        const me = latest.current;
        if (me.running || !me.more) return;
        me.running = true;
        // The offset moves with the answer, not with the render that follows it.
        void fetchViewPage(TARGET, me.offset).then((page) => {
          me.more = page.length >= THREAD_PAGE_SIZE;
          me.offset += page.length;
          me.running = false;
          if (live) setRows((list) => [...list, ...page]);
        });
      },
    };
    return () => {
      live = false;
    };
  }, []);
  return (
    <PlainRows
      rows={rows}
      rowPx={PLAIN_ROW_PX}
      overscan={8}
      style={SCROLLER}
      text={(row) => `${row.from_name ?? row.from_address ?? ""} — ${row.subject ?? ""}`}
      attrs={(row) => ({ "data-thread-id": row.id })}
    />
  );
}

const pane = listPane();
let root: Root | null = null;

const TRIES = 600_000;
const until = (check: () => boolean, what: string) => pollUntil(check, what, TRIES);

const scroller = () => pane.firstElementChild as HTMLElement;

const api = {
  /** Mounts one list; resolves with the time from mounting to its first row painted, in ms. */
  async mount(which: "ours" | "plain"): Promise<number> {
    probe = null;
    root = createRoot(pane);
    const t0 = performance.now();
    const painted = afterPaintOf(pane, () => pane.querySelector("[data-thread-id]") !== null);
    root.render(which === "ours" ? <Ours /> : <Plain />);
    const at = await painted;
    // Our list fills in its senders after the first paint; that work ends before the next round.
    await until(() => probe !== null && !probe.loading(), "the first load");
    return at - t0;
  },
  unmount(): void {
    root?.unmount();
    root = null;
  },
  /** Asks for page after page until the view has no more; resolves with the count. */
  async pageInAll(): Promise<number> {
    const p = probe as PagedProbe;
    await pageInAll(p, TRIES);
    await frames(3);
    return p.count();
  },
  /**
   * From the top to the end at `stepPx` a frame; the intervals between animation frames, in ms,
   * and the rows the list held at the end.
   */
  async scroll(stepPx: number): Promise<{ intervals: number[]; lastIndex: string | null }> {
    const s = scroller();
    const intervals = await scrollToEnd(s, stepPx);
    const rows = [...s.querySelectorAll<HTMLElement>("[data-thread-id]")];
    return { intervals, lastIndex: rows[rows.length - 1]?.dataset.threadId ?? null };
  },
  frames,
  /** What the mounted list holds now, for a driver that waits too long. */
  state: () => (probe ? { count: probe.count(), hasMore: probe.hasMore(), loading: probe.loading() } : null),
};

i18n.activate("en");
window.threadListBench = api;
