/**
 * The main window's background services, started at fixed points of the start-up sequence: the
 * cloud connection and its pushes, the index upkeep, the photo cache and activity tracker, the
 * Microsoft 365 registrations, the wake check, the jobs, the notifier, the shortcut, deep links,
 * the badge, the task count and the update check. None of them keeps the splash up for its
 * background work; each optional one logs its failure and start-up goes on.
 */
import { startedInBackground, stopsInBackgroundForTests } from "../core/backgroundWork";
import { getAllAccounts } from "../core/accounts/accounts";
import { startBundleChecker } from "../core/data/bundles";
import { backfillContactsFromMessages } from "../core/data/contacts";
import { getIncompleteTaskCount } from "../core/data/tasks";
import { registerGlobalComposeShortcut, setClassicComposerOpener, unregisterGlobalComposeShortcut } from "../core/desktop/composeShortcut";
import { initDeepLinks } from "../core/desktop/mailto";
import { updateUnreadBadge } from "../core/desktop/unreadBadge";
import { ensureAttachmentCacheIndex } from "../core/files/attachmentCache";
import { startFollowUpChecker } from "../core/data/followUps";
import { startReminderChecker } from "../core/notifications/reminders";
import { ensureFreshToken } from "../core/oauth/oauthTokenManager";
import { hydratePhotoCache } from "../core/photoCache";
import { rebuildSearchIndexIfStale } from "../core/search/rebuildSearchIndex";
import { startSnoozeChecker } from "../core/snooze/snooze";
import { toastHub } from "../core/toastHub";
import { installUserActivityTracker } from "../core/userActivity";
import { renderMessage } from "../locales";
import { initCalendarSync } from "../services/calendar/localCalendar";
import { connect, forceReconnect, onConnectionChange, onPush, request, type CloudFrame } from "../services/cloud/cloudSocket";
import { startSnoozeSync } from "../services/cloud/snoozeMirror";
import { initTasksSync } from "../services/cloud/teamTasks";
import { startScheduledSendChecker } from "../services/jobs/scheduledSend";
import { installUpdate, setUpdateCallback, startUpdateChecker, stopUpdateChecker } from "../services/updateChecker";
import { useAccountStore } from "../stores/accountStore";
import { useComposerStore } from "../stores/composerStore";
import { useTaskStore } from "../stores/taskStore";
import { startOofWatchdog, stopOofWatchdog } from "../sync/graph/oofWatchdog";
import type { GraphChangeFrame } from "../sync/graph/graphChangeApplier";
import { triggerSync } from "../sync/syncManager";
import {
  flushQueueNow,
  queueProcessorIdleForTests,
  startQueueProcessor,
  stopQueueProcessor,
} from "../actions/queueProcessor";
import { startAttachmentPreCache, stopAttachmentPreCache } from "./attachmentPreCache";
import { startNotifier, stopMailOverTime } from "./mailOverTime";
import { createViewRefresh, INBOX_REFRESH_GAP_MS, type ViewRefresh } from "./viewRefresh";
import { LAST_CLEAR_KEY } from "../services/categories/categoryStore";

/** The fewest milliseconds between the starts of two pushed Microsoft 365 changes. */
export const GRAPH_CHANGE_SPACING_MS = 150;
export const WAKE_TICK_MS = 15_000;
/** A gap between ticks longer than this means the machine slept or the window was frozen. */
export const WAKE_GAP_MS = 45_000;
/** The user cleared the categories this recently: the first back-fill would undo that. */
export const BACKFILL_AFTER_CLEAR_MS = 600_000;
export { LAST_CLEAR_KEY };

const activeAccountIds = () =>
  useAccountStore
    .getState()
    .accounts.filter((a) => a.isActive)
    .map((a) => a.id);

let graphChanges: Promise<void> = Promise.resolve();
let graphPushHandled = false;
let connectionListened = false;
let wakeTimer: ReturnType<typeof setInterval> | null = null;
let lastWakeTick = 0;
let deepLinkCleanup: (() => void) | null = null;
let firstDoneSeen = false;
// The inbox reports ready twice a chunk of a first sync: the badge counts the first report at
// once, then at most once a gap, and at the end of the sync.
const newBadgeRefresh = (): ViewRefresh => createViewRefresh(() => void updateUnreadBadge(), INBOX_REFRESH_GAP_MS);
let badgeRefresh = newBadgeRefresh();

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function applyGraphPushes(): void {
  if (graphPushHandled) return;
  graphPushHandled = true;
  onPush("graph-change", (frame: CloudFrame) => {
    // One after another, each start at least 150 ms after the previous one: a burst of changes
    // must not flood Graph with fetches.
    graphChanges = graphChanges.then(async () => {
      let began = Date.now();
      try {
        const { applyGraphChange } = await import("../sync/graph/graphChangeApplier");
        // Spaced from the application itself, so loading the applier does not eat into the gap.
        began = Date.now();
        await applyGraphChange(frame as unknown as GraphChangeFrame);
      } catch (e) {
        console.error("[graph-change] apply failed:", e);
      }
      // The clock reads whole milliseconds and a timer may fire a little early by it, and the
      // application starts a moment after `began` was read: wait until a full gap plus one
      // millisecond has passed by the clock, so the next start is never 149 ms after this one.
      for (let left = GRAPH_CHANGE_SPACING_MS + 1 - (Date.now() - began); left > 0; left = GRAPH_CHANGE_SPACING_MS + 1 - (Date.now() - began))
        await pause(left);
    });
  });
}

/** Registers every active Microsoft 365 account for change pushes, one after another. */
async function registerMicrosoftAccounts(): Promise<void> {
  for (const account of await getAllAccounts()) {
    if (account.is_active !== 1 || account.provider !== "office365_api" || !account.access_token) continue;
    try {
      // The cloud client opens only wss, or ws to the test service on 127.0.0.1, so the token
      // never travels in clear.
      const token = await ensureFreshToken(account);
      await request("register_account", { account_id: account.id, access_token: token });
    } catch (e) {
      console.error(`[App] register_account failed for ${account.id}:`, e);
    }
  }
}

function syncActiveAccounts(failLine: string): void {
  const ids = activeAccountIds();
  if (ids.length > 0) void triggerSync(ids).catch((e: unknown) => console.error(failLine, e));
}

function listenForReconnects(): void {
  if (connectionListened) return;
  connectionListened = true;
  onConnectionChange((state) => {
    if (state !== "connected") return;
    void registerMicrosoftAccounts()
      .catch((e: unknown) => console.error("[App] re-register on reconnect failed:", e))
      .then(() => syncActiveAccounts("[App] catch-up delta on reconnect failed:"));
  });
}

/** A tick whose gap to the previous one is longer than a sleep allows reconnects and syncs. */
export function wakeTick(now: number = Date.now()): void {
  const gap = now - lastWakeTick;
  lastWakeTick = now;
  if (gap <= WAKE_GAP_MS) return;
  console.warn(`[App] Wake-from-sleep detected (drift=${Math.round(gap / 1000)}s) — forcing WS reconnect + catch-up sync`);
  forceReconnect();
  syncActiveAccounts("[App] post-wake delta failed:");
}

export function startWakeCheck(): void {
  if (wakeTimer) return;
  lastWakeTick = Date.now();
  wakeTimer = setInterval(() => wakeTick(), WAKE_TICK_MS);
}

async function showTaskCount(): Promise<void> {
  const { accounts, activeAccountId } = useAccountStore.getState();
  const active = accounts.find((a) => a.id === activeAccountId && a.isActive) ?? accounts.find((a) => a.isActive);
  if (!active) return;
  useTaskStore.getState().setIncompleteCount(await getIncompleteTaskCount(active.id));
}

function announceUpdates(): void {
  setUpdateCallback((info) => {
    toastHub.push({
      kind: "update",
      title: renderMessage("update.available"),
      body: `Dariv v${info.version}`,
      updateVersion: info.version,
      onRestart: async () => {
        try {
          await installUpdate();
        } catch (e) {
          console.error("[update] install failed:", e);
          throw e;
        }
      },
    });
  });
  startUpdateChecker();
}

async function backfillCategories(): Promise<void> {
  const stored = Number(localStorage.getItem(LAST_CLEAR_KEY) ?? "");
  const since = Date.now() - stored;
  if (stored > 0 && since < BACKFILL_AFTER_CLEAR_MS) {
    console.log(`[backfill] skippad — användaren rensade klassificering ${Math.round(since / 1000)}s sedan`);
    return;
  }
  let backfill: (accountId: string) => Promise<number>;
  try {
    ({ backfillUncategorizedThreads: backfill } = await import("../services/ai/categorization"));
  } catch (e) {
    console.error("Backfill error:", e);
    return;
  }
  for (const account of await getAllAccounts()) {
    if (account.is_active !== 1) continue;
    let count = 0;
    try {
      count = await backfill(account.id);
    } catch (e) {
      console.error(`Backfill error (${account.email}):`, e);
    }
    if (count > 0) console.log(`[backfill] ${account.email}: ${count} trådar kategoriserade`);
  }
}

// A test ends with its host, so the jobs its start-up began are stopped then too: their next run
// must not reach the next test's host.
stopsInBackgroundForTests(async () => {
  stopQueueProcessor();
  stopUpdateChecker();
  stopOofWatchdog();
  await Promise.all([queueProcessorIdleForTests(), stopMailOverTime(), stopAttachmentPreCache()]);
});

/**
 * Set to "1" in the window's local storage, only by the start-up benchmark, to start the window
 * with none of these services: the measure of what they add before the splash closes.
 */
export const ROOT_SERVICES_OFF_KEY = "dariv:bench:rootServicesOff";

const servicesOff = (): boolean => {
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem(ROOT_SERVICES_OFF_KEY) === "1";
  } catch {
    return false;
  }
};

const runningServices = {
  /** After the first stranded check: the cloud connection (its failure tolerated) and its pushes. */
  async afterStrandedCheck(): Promise<void> {
    try {
      await connect();
    } catch (e) {
      console.warn("[App] Cloud backend unavailable at start-up — continuing without it:", e);
    }
    applyGraphPushes();
  },
  /** After the migrations; must not delay start-up. */
  afterMigrations(): void {
    startedInBackground(
      rebuildSearchIndexIfStale().catch((e: unknown) => {
        console.error("[App] background FTS rebuild failed:", e);
      }),
    );
    startedInBackground(
      ensureAttachmentCacheIndex().catch((e: unknown) => {
        console.error("[App] attachment cache index build failed:", e);
      }),
    );
  },
  /** After the recovery flag; must not delay start-up. */
  afterRecoveryFlag(): void {
    startedInBackground(hydratePhotoCache());
    installUserActivityTracker();
  },
  /** After background synchronisation has started. */
  async afterBackgroundSync(): Promise<void> {
    await registerMicrosoftAccounts();
    listenForReconnects();
    startWakeCheck();
    // The address book fills in the background; the splash never waits for it.
    startedInBackground(
      backfillContactsFromMessages().catch((e: unknown) => {
        console.warn("[App] backfillContactsFromMessages failed:", e);
      }),
    );
    startSnoozeChecker();
    startSnoozeSync();
    initCalendarSync();
    initTasksSync();
    startReminderChecker();
    startScheduledSendChecker();
    startFollowUpChecker();
    startBundleChecker();
    startQueueProcessor();
    startAttachmentPreCache();
    startOofWatchdog();

    // Not awaited: the notifier asks the desktop for permission, which start-up never waits for.
    startedInBackground(
      startNotifier().catch((e: unknown) => {
        console.error("[App] notifier failed to start:", e);
      }),
    );
    setClassicComposerOpener(() => useComposerStore.getState().openComposer());
    await registerGlobalComposeShortcut();
    deepLinkCleanup = await initDeepLinks();
    await updateUnreadBadge();

    await showTaskCount();
    announceUpdates();
  },
  /** Before the online signal asks for synchronisation. */
  async beforeOnlineSync(): Promise<void> {
    // What waited offline goes out before the sync, which would otherwise fetch the old state
    // and show it until the next pass.
    await flushQueueNow();
  },
  /** A sync status report: the badge follows the inbox, and the first "done" back-fills categories. */
  onSyncStatus(status: string, phase: string | undefined): void {
    if (status === "done") badgeRefresh.end();
    else if (phase === "inbox_ready") badgeRefresh.soon();
    if (status !== "done" || firstDoneSeen) return;
    firstDoneSeen = true;
    void backfillCategories().catch((e: unknown) => console.error("Backfill error:", e));
  },
  /** Teardown of the App root. */
  teardown(): void {
    badgeRefresh.cancel();
    void stopMailOverTime();
    stopQueueProcessor();
    void stopAttachmentPreCache();
    stopOofWatchdog();
    stopUpdateChecker();
    void unregisterGlobalComposeShortcut();
    deepLinkCleanup?.();
    deepLinkCleanup = null;
  },
};

const noServices: typeof runningServices = {
  afterStrandedCheck: async () => undefined,
  afterMigrations: () => undefined,
  afterRecoveryFlag: () => undefined,
  afterBackgroundSync: async () => undefined,
  beforeOnlineSync: async () => undefined,
  onSyncStatus: () => undefined,
  teardown: () => undefined,
};

// Chosen at the first hook of a page load, so the switch takes effect on the next load of the window.
let chosen: typeof runningServices | null = null;
const services = () => (chosen ??= servicesOff() ? noServices : runningServices);

export const rootServices: typeof runningServices = {
  afterStrandedCheck: () => services().afterStrandedCheck(),
  afterMigrations: () => services().afterMigrations(),
  afterRecoveryFlag: () => services().afterRecoveryFlag(),
  afterBackgroundSync: () => services().afterBackgroundSync(),
  beforeOnlineSync: () => services().beforeOnlineSync(),
  onSyncStatus: (status, phase) => services().onSyncStatus(status, phase),
  teardown: () => services().teardown(),
};

/** Test seam: the services as a new window has them (the wake timer stopped). */
export function resetRootServicesForTests(): void {
  if (wakeTimer) clearInterval(wakeTimer);
  wakeTimer = null;
  lastWakeTick = 0;
  graphChanges = Promise.resolve();
  graphPushHandled = false;
  connectionListened = false;
  deepLinkCleanup = null;
  firstDoneSeen = false;
  badgeRefresh.cancel();
  badgeRefresh = newBadgeRefresh();
  chosen = null;
}
