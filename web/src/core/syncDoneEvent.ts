/**
 * The window event that tells the views to read the store again. Actions and most sync reports
 * send it plain: anything may have changed. A first sync's inbox reports name the threads each
 * chunk wrote, and the reload they lead to carries every thread named since the reload before;
 * a view of one thread that is not among them reads nothing again, while the list and the counts
 * reload as for any other. A run that folds in a single report without names sends it plain.
 */
export const SYNC_DONE_EVENT = "dariv-sync-done";

export interface SyncDoneDetail {
  /** The threads written since the last reload, as `threadChangeKey` gives them. */
  threads: ReadonlySet<string>;
}

/** Thread ids are the account's own: the same id in another account is another thread. */
export function threadChangeKey(accountId: string, threadId: string): string {
  return `${accountId}\n${threadId}`;
}

/** The event to send: plain without `threads`, naming them with it. */
export function syncDoneEvent(threads?: ReadonlySet<string>): Event {
  if (threads === undefined) return new Event(SYNC_DONE_EVENT);
  return new CustomEvent<SyncDoneDetail>(SYNC_DONE_EVENT, { detail: { threads } });
}

/** False only when the event names the threads it wrote and this one is not among them. */
export function mayHaveChangedThread(event: Event, accountId: string, threadId: string): boolean {
  const detail = (event as Partial<CustomEvent<unknown>>).detail as Partial<SyncDoneDetail> | null | undefined;
  const threads = detail?.threads;
  if (!(threads instanceof Set)) return true;
  return threads.has(threadChangeKey(accountId, threadId));
}

/** Collects the threads the reports name between two reloads. */
export interface ChangedThreads {
  /** One report: the threads it wrote, or `undefined` for a report that does not say. */
  note(accountId: string, threadIds: readonly string[] | undefined): void;
  /** What the reports since the last call named; `undefined` once any of them did not say. */
  take(): ReadonlySet<string> | undefined;
}

export function createChangedThreads(): ChangedThreads {
  let threads: Set<string> | undefined = new Set();
  return {
    note(accountId, threadIds) {
      if (threadIds === undefined) threads = undefined;
      else if (threads !== undefined) for (const id of threadIds) threads.add(threadChangeKey(accountId, id));
    },
    take() {
      const taken = threads;
      threads = new Set();
      return taken;
    },
  };
}

let sentCopiesStored = 0;

/**
 * A local copy of sent mail is about to be stored. A sync removes such a copy when the server's
 * copy arrives, in whichever thread the copy sits, so a sync that may have found one cannot name
 * the threads it changed.
 */
export function noteLocalSentCopy(): void {
  sentCopiesStored += 1;
}

/** How many local copies of sent mail were stored since the page loaded. */
export function localSentCopiesStored(): number {
  return sentCopiesStored;
}
