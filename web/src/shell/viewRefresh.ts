/**
 * The views' reload after a sync report. The inbox reports ready after every chunk of a first
 * sync (hundreds of times for a large inbox); each reload reads the list, the counts and the
 * footer again, on the same thread and database the sync is writing with. The first report
 * reloads at once, so the newest mail shows as soon as it is stored; later ones are folded into
 * at most one reload per gap, the last of them always delivered.
 */
export const INBOX_REFRESH_GAP_MS = 1000;

export interface ViewRefresh {
  /** A report that may be folded into the next reload. */
  soon(): void;
  /** A report that reloads at once (an error ends the sync's reports). */
  now(): void;
  /** Forgets a pending reload. */
  cancel(): void;
}

export function createViewRefresh(
  reload: () => void,
  gapMs: number = INBOX_REFRESH_GAP_MS,
  clock: () => number = () => performance.now(),
): ViewRefresh {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const now = () => {
    cancel();
    last = clock();
    reload();
  };
  return {
    soon() {
      if (timer !== null) return;
      const wait = last + gapMs - clock();
      if (wait <= 0) now();
      else timer = setTimeout(now, wait);
    },
    now,
    cancel,
  };
}
