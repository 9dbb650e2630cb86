/**
 * The views' reload after a sync report. The inbox reports ready after every chunk of a first
 * sync (hundreds of times for a large inbox); each reload reads the list, the counts and the
 * footer again, on the same thread and database the sync is writing with. The first report
 * reloads at once, so the newest mail shows as soon as it is stored; later ones are folded into
 * at most one reload per gap, the last of them always delivered. While the reports keep coming
 * the gap may grow with the time since the first of them, so that a long sync pays for a few
 * reloads, not one a second, and still shows its mail as it comes.
 */
export const INBOX_REFRESH_GAP_MS = 1000;
/** The longest gap between two reloads of one long run of reports. */
export const INBOX_REFRESH_LONGEST_GAP_MS = 5000;
/** The gap grows to this share of the time since the run's first report. */
const GROWTH = 0.5;

export interface ViewRefresh {
  /** A report that may be folded into the next reload. */
  soon(): void;
  /** A report that reloads at once (an error ends the sync's reports). */
  now(): void;
  /** The run's last report: reloads at once, and the next report starts a new run, at once. */
  end(): void;
  /** Forgets a pending reload. */
  cancel(): void;
}

export function createViewRefresh(
  reload: () => void,
  gapMs: number = INBOX_REFRESH_GAP_MS,
  clock: () => number = () => performance.now(),
  longestGapMs: number = gapMs,
): ViewRefresh {
  let last = -Infinity;
  // The first and the latest report of the current run: a quiet stretch as long as the longest
  // gap ends a run.
  let first = -Infinity;
  let latest = -Infinity;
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
      const at = clock();
      if (at - latest > longestGapMs) first = at;
      latest = at;
      if (timer !== null) return;
      const gap = Math.min(longestGapMs, Math.max(gapMs, (at - first) * GROWTH));
      const wait = last + gap - at;
      if (wait <= 0) now();
      else timer = setTimeout(now, wait);
    },
    now,
    end() {
      now();
      last = -Infinity;
      latest = -Infinity;
    },
    cancel,
  };
}
