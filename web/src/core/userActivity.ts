/**
 * When the user last typed, clicked, scrolled or edited, so that background fetches (photos, message
 * bodies) can hold back while the user is at work and the window stays responsive.
 */

/** The user counts as busy this long after the last event. */
export const USER_BUSY_MS = 2_000;
/** How often `waitUntilIdle` looks again. */
export const IDLE_POLL_MS = 300;
export const DEFAULT_IDLE_WAIT_MS = 10_000;

const ACTIVITY_EVENTS = ["keydown", "mousedown", "wheel", "input"] as const;

let lastActivityAt = 0;
let installed = false;

function noteActivity(): void {
  lastActivityAt = Date.now();
}

/** Listens once per window; capture phase so an element that stops propagation still counts. */
export function installUserActivityTracker(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  for (const type of ACTIVITY_EVENTS) window.addEventListener(type, noteActivity, { capture: true, passive: true });
}

export function isUserBusy(): boolean {
  return Date.now() - lastActivityAt < USER_BUSY_MS;
}

/** Settles once the user is idle, or after `maxWaitMs` at the latest, looking every 300 ms. */
export function waitUntilIdle(maxWaitMs: number = DEFAULT_IDLE_WAIT_MS): Promise<void> {
  const started = Date.now();
  return new Promise((resolve) => {
    const check = () => {
      if (!isUserBusy() || Date.now() - started >= maxWaitMs) resolve();
      else setTimeout(check, IDLE_POLL_MS);
    };
    check();
  });
}

/** Test seam: a new window's tracker, not installed and never used. */
export function resetUserActivityForTests(): void {
  if (installed && typeof window !== "undefined") {
    for (const type of ACTIVITY_EVENTS) window.removeEventListener(type, noteActivity, { capture: true });
  }
  installed = false;
  lastActivityAt = 0;
}
