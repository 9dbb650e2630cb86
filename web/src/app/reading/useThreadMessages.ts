/**
 * The reading pane's data: the open thread's messages from the local database, reloaded when the
 * window reports new mail or new bodies, and repaired by the backfill half a second after they
 * are first shown; and the messages of the threads unfolded in the list.
 */
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { dedupeByMessageIdHeader } from "../../core/data/addresses";
import { getAttachmentsForMessage } from "../../core/data/attachments";
import { getMessagesForThread, type DbMessage } from "../../core/data/messages";
import { getDb, selectFirstBy } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { mayHaveChangedThread, SYNC_DONE_EVENT } from "../../core/syncDoneEvent";
import { markPhotoFetchBusy } from "../../core/photoCache";
import { backfillState, countOf, runThreadBackfill, threadKey, type LoadRun } from "./threadBackfill";
import {
  buildThreadMessages,
  computeFirstContactFlags,
  messageOf,
  sameFlags,
  toThreadMessage,
  type ThreadAttachment,
  type ThreadMessage,
} from "./threadMessages";

export type { MessagePerson, ThreadAttachment, ThreadMessage } from "./threadMessages";
export type V2Message = ThreadMessage;
export type V2Attachment = ThreadAttachment;

export interface ThreadMessages {
  messages: ThreadMessage[];
  loading: boolean;
}

/** A thread passed over within this time is never read. */
export const THREAD_LOAD_DELAY_MS = 80;
/** How long the contact-photo lookups hold back while a thread opens. */
export const PHOTO_HOLD_MS = 500;
/** The longest phase 1 waits for a conversation fill before it shows what is stored. */
export const CONVERSATION_FILL_WAIT_MS = 1500;
/** The backfill starts this long after the first paint. */
export const BACKFILL_DELAY_MS = 500;
/** A burst of window events reloads once, this long after its last event. */
export const REFRESH_DEBOUNCE_MS = 250;

const BODIES_READY_EVENT = "dariv-bodies-ready";

const PHASE1_SLOW_MS = 100;
const FIRST_CONTACT_SLOW_MS = 100;

interface Loaded {
  accountId: string | null;
  threadId: string | null;
  messages: ThreadMessage[];
}

const NO_MESSAGES: ThreadMessage[] = [];
const NOTHING_LOADED: Loaded = { accountId: null, threadId: null, messages: NO_MESSAGES };
const NO_FLAGS: ReadonlySet<string> = new Set();

const elapsed = (since: number) => Math.round(performance.now() - since);

/**
 * Phase 1's conversation fill of a Microsoft 365 thread whose stored count promises more than one
 * message beyond the rows: waits a bounded time for the fill, then reads the rows again when it
 * brought any. Never fails the load.
 */
async function fillConversation(accountId: string, threadId: string, rows: DbMessage[], run: LoadRun): Promise<DbMessage[]> {
  const key = threadKey(accountId, threadId);
  try {
    if (backfillState.conversationFilled.has(key)) return rows;
    // The provider alone: decrypting the account's credentials has no place before the first paint.
    const account = await selectFirstBy<{ provider: string | null }>("SELECT provider FROM accounts WHERE id = $1", [accountId]);
    if (account?.provider !== "office365_api" || run.cancelled) return rows;
    const stored = await selectFirstBy<{ message_count: number | null }>(
      "SELECT message_count FROM threads WHERE account_id = $1 AND id = $2",
      [accountId, threadId],
    );
    const count = stored ? (stored.message_count ?? 0) : rows.length;
    if (count <= rows.length + 1 || run.cancelled) return rows;
    backfillState.conversationFilled.add(key);

    const { graphBackfillConversation } = await import("../../sync/graph/graphMessageFetch");
    // The fill goes on after the wait gives up; its result then arrives with the next refresh.
    const filling = graphBackfillConversation(accountId, threadId).then(countOf, () => 0);
    startedInBackground(filling);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const gaveUp = new Promise<number>((resolve) => {
      timer = setTimeout(() => resolve(0), CONVERSATION_FILL_WAIT_MS);
    });
    const inserted = await Promise.race([filling, gaveUp]);
    clearTimeout(timer);
    if (inserted > 0 && !run.cancelled) return await getMessagesForThread(accountId, threadId);
  } catch {
    // What is stored is shown; the backfill has its own try.
  }
  return rows;
}

/** The open thread's messages, oldest first; never another thread's, not even for a moment. */
export function useThreadMessages(accountId: string | null, threadId: string | null): ThreadMessages {
  const [loaded, setLoaded] = useState<Loaded>(NOTHING_LOADED);
  // Whether a read is under way re-renders the owner only once the owner has read the flag. The
  // selection model takes the messages alone: a render of its own when a read starts, 80 ms after
  // the last move, would land in the frame of the read's answer when that answer is quick, two
  // commits in one frame for one opened thread.
  const loadingNow = useRef(false);
  const loadingRead = useRef(false);
  const [, loadingChanged] = useReducer((n: number) => n + 1, 0);
  const setLoading = useCallback((on: boolean) => {
    if (loadingNow.current === on) return;
    loadingNow.current = on;
    if (loadingRead.current) loadingChanged();
  }, []);
  const [refresh, setRefresh] = useState(0);
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
  const openRef = useRef({ accountId, threadId });
  openRef.current = { accountId, threadId };

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onChange = (event: Event) => {
      // A first sync reloads the views after each stretch of chunks; the open thread is read
      // again only when one of them wrote it.
      const open = openRef.current;
      if (event.type === SYNC_DONE_EVENT && open.accountId && open.threadId && !mayHaveChangedThread(event, open.accountId, open.threadId))
        return;
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        setRefresh((n) => n + 1);
      }, REFRESH_DEBOUNCE_MS);
    };
    window.addEventListener(BODIES_READY_EVENT, onChange);
    window.addEventListener(SYNC_DONE_EVENT, onChange);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(BODIES_READY_EVENT, onChange);
      window.removeEventListener(SYNC_DONE_EVENT, onChange);
    };
  }, []);

  useEffect(() => {
    if (!accountId || !threadId) {
      setLoaded(NOTHING_LOADED);
      setLoading(false);
      return;
    }
    const account = accountId;
    const thread = threadId;
    const key = threadKey(account, thread);
    const run: LoadRun = { cancelled: false };
    const effectStarted = performance.now();
    let phase2Timer: ReturnType<typeof setTimeout> | undefined;

    const publish = (messages: ThreadMessage[]) => {
      if (run.cancelled) return;
      setLoaded({ accountId: account, threadId: thread, messages });
    };

    async function load(): Promise<void> {
      const current = loadedRef.current;
      if (current.threadId !== thread || current.accountId !== account) setLoading(true);
      markPhotoFetchBusy(PHOTO_HOLD_MS);

      const phase1Started = performance.now();
      let rows: DbMessage[];
      let queryMs: number;
      const flagsUsed = backfillState.firstContact.get(key) ?? NO_FLAGS;
      let built: Awaited<ReturnType<typeof buildThreadMessages>>;
      try {
        rows = await getMessagesForThread(account, thread);
        queryMs = elapsed(phase1Started);
        if (run.cancelled) return;
        rows = await fillConversation(account, thread, rows, run);
        if (run.cancelled) return;
        built = await buildThreadMessages(account, rows, flagsUsed);
      } catch (error) {
        debugLog.push("error", "getMessagesForThread failed", messageOf(error));
        if (!run.cancelled) setLoading(false);
        return;
      }
      if (run.cancelled) return;

      publish(built.messages);
      setLoading(false);
      if (built.dropped > 0) {
        // The list count came from every stored copy; make it agree with what the pane shows.
        startedInBackground(
          getDb()
            .then((db) =>
              db.execute("UPDATE threads SET message_count = $1 WHERE account_id = $2 AND id = $3", [
                built.messages.length,
                account,
                thread,
              ]),
            )
            .catch(() => undefined),
        );
      }
      debugLog.push("action", "Thread loaded (phase1)", { threadId: thread, messageCount: built.messages.length });
      const phase1Ms = elapsed(phase1Started);
      if (phase1Ms > PHASE1_SLOW_MS) console.log(`[v2/thread] phase1 ${phase1Ms}ms (msgQuery=${queryMs}ms, rows=${rows.length})`);
      console.log(`[v2/thread] click→paint ${elapsed(effectStarted)}ms (rows=${rows.length})`);

      const painted = rows;
      const flagged = updateFirstContact(painted, flagsUsed);
      startedInBackground(flagged);
      phase2Timer = setTimeout(() => {
        if (run.cancelled) return;
        // After the first-contact step: the backfill publishes with its flags, and a slow flag
        // step must not publish the bodiless rows over the backfill's list.
        const backfill = flagged.then(() =>
          run.cancelled ? undefined : runThreadBackfill({ accountId: account, threadId: thread, run, rows: painted, publish }),
        );
        startedInBackground(backfill.catch((error: unknown) => console.warn("[v2/thread] backfill failed:", messageOf(error))));
      }, BACKFILL_DELAY_MS);
    }

    async function updateFirstContact(rows: DbMessage[], used: ReadonlySet<string>): Promise<void> {
      try {
        const started = performance.now();
        const flags = await computeFirstContactFlags(account, rows);
        const took = elapsed(started);
        if (took > FIRST_CONTACT_SLOW_MS) console.log(`[v2/thread] firstContact query ${took}ms`);
        if (run.cancelled) return;
        backfillState.firstContact.set(key, flags);
        if (sameFlags(flags, used)) return;
        const rebuilt = await buildThreadMessages(account, rows, flags);
        publish(rebuilt.messages);
      } catch (error) {
        console.warn("[v2/thread] first-contact update failed:", messageOf(error));
      }
    }

    const startTimer = setTimeout(() => startedInBackground(load()), THREAD_LOAD_DELAY_MS);
    return () => {
      run.cancelled = true;
      clearTimeout(startTimer);
      clearTimeout(phase2Timer);
    };
  }, [accountId, threadId, refresh]);

  const belongs = loaded.threadId !== null && loaded.threadId === threadId && loaded.accountId === accountId;
  const messages = belongs ? loaded.messages : NO_MESSAGES;
  const loading = loadingNow.current;
  return useMemo(() => {
    const result = { messages } as ThreadMessages;
    Object.defineProperty(result, "loading", {
      enumerable: true,
      get: () => {
        loadingRead.current = true;
        return loading;
      },
    });
    return result;
  }, [messages, loading]);
}

interface Expanded {
  accountId: string | null;
  byThread: ReadonlyMap<string, ThreadMessage[]>;
}

const NO_EXPANDED: Expanded = { accountId: null, byThread: new Map() };

/** A message of an unfolded list thread: no first-contact mark and no raw unsubscribe headers. */
function toTreeMessage(row: DbMessage, attachments: Parameters<typeof toThreadMessage>[1]): ThreadMessage {
  const message = toThreadMessage(row, attachments, false);
  delete message.listUnsubscribeRaw;
  delete message.listUnsubscribePost;
  return message;
}

async function loadTreeThread(accountId: string, threadId: string): Promise<ThreadMessage[]> {
  const rows = await getMessagesForThread(accountId, threadId);
  const attachments = await Promise.all(rows.map((row) => getAttachmentsForMessage(accountId, row.id)));
  return dedupeByMessageIdHeader(rows.map((row, i) => toTreeMessage(row, attachments[i] ?? [])));
}

/**
 * The messages of each thread unfolded in the list, by thread id. A thread is read when it is
 * unfolded and kept while it stays unfolded; window events do not reload it.
 */
export function useExpandedThreadMessages(
  accountId: string | null,
  expandedThreadIds: Iterable<string>,
): ReadonlyMap<string, ThreadMessage[]> {
  const [expanded, setExpanded] = useState<Expanded>(NO_EXPANDED);
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;
  // A key of the set's members, so that a new set with the same threads changes nothing.
  const idsKey = [...new Set(expandedThreadIds)].sort().join("\n");

  useEffect(() => {
    if (!accountId) {
      setExpanded(NO_EXPANDED);
      return;
    }
    const account = accountId;
    const ids = idsKey === "" ? [] : idsKey.split("\n");
    const wanted = new Set(ids);
    const keep = (prev: Expanded): Map<string, ThreadMessage[]> => {
      const out = new Map<string, ThreadMessage[]>();
      if (prev.accountId !== account) return out;
      for (const [id, list] of prev.byThread) if (wanted.has(id)) out.set(id, list);
      return out;
    };
    const now = expandedRef.current;
    const known = now.accountId === account ? now.byThread : new Map<string, ThreadMessage[]>();
    setExpanded((prev) => {
      const kept = keep(prev);
      if (prev.accountId === account && kept.size === prev.byThread.size) return prev;
      return { accountId: account, byThread: kept };
    });

    const missing = ids.filter((id) => !known.has(id));
    if (missing.length === 0) return;
    let superseded = false;
    startedInBackground(
      (async () => {
        try {
          const loadedThreads = await Promise.all(
            missing.map(async (id) => [id, await loadTreeThread(account, id)] as const),
          );
          if (superseded) return;
          setExpanded((prev) => {
            const merged = keep(prev);
            for (const [id, list] of loadedThreads) merged.set(id, list);
            return { accountId: account, byThread: merged };
          });
          for (const [id, list] of loadedThreads) {
            debugLog.push("action", `Thread expanded: ${list.length} messages`, {
              threadId: id,
              senders: list.map((m) => m.from.email),
            });
          }
        } catch (error) {
          debugLog.push("error", "Expanded-messages load failed", messageOf(error));
        }
      })(),
    );
    return () => {
      superseded = true;
    };
  }, [accountId, idsKey]);

  return expanded.accountId === accountId ? expanded.byThread : NO_EXPANDED.byThread;
}
