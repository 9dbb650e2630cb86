/**
 * The unread count of every account's inbox on the window's badge and in the tray's tooltip,
 * told to the desktop only when it changed.
 */
import { invoke } from "../../host/invoke";
import { setBadgeCount } from "../../host/windows";
import { getUnreadInboxCount } from "../data/threads";

// -1 so the first count after start always reaches the desktop.
let lastShown = -1;
// The count under way, and the one that follows it for the calls made meanwhile.
let running: Promise<void> | null = null;
let queued: Promise<void> | null = null;

/**
 * Counts and tells the desktop. Calls made while a count is under way share one more count that
 * starts after it: a count that started earlier can never be the last one shown, and a burst of
 * calls costs two counts, not one each.
 */
export function updateUnreadBadge(): Promise<void> {
  if (running === null) {
    running = countAndShow().finally(() => {
      running = null;
    });
    return running;
  }
  queued ??= running.then(() => {
    queued = null;
    return updateUnreadBadge();
  });
  return queued;
}

async function countAndShow(): Promise<void> {
  let count: number;
  try {
    count = await getUnreadInboxCount();
  } catch (e) {
    console.error("Failed to update badge count:", e);
    return;
  }
  if (count === lastShown) return;
  lastShown = count;
  // Side by side: start-up awaits this update before the splash closes.
  await Promise.all([
    setBadgeCount(count > 0 ? count : null).catch(() => undefined),
    invoke("set_tray_tooltip", { tooltip: count > 0 ? `Dariv - ${count} unread` : "Dariv" }).catch(() => undefined),
  ]);
}

/** Test seam: a new window, which has shown nothing yet. */
export function resetUnreadBadgeForTests(): void {
  lastShown = -1;
  running = null;
  queued = null;
}
