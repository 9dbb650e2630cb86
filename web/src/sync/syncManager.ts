/**
 * The main loop of mail synchronisation: decides when accounts are synchronised, runs one pass at a
 * time over a list of accounts, picks each account's engine by its provider and reports progress
 * and failures to the status listeners. It keeps no mail of its own; its state lives as long as
 * the page.
 */
import {
  clearAccountHistoryId,
  getAccount,
  parseSyncScope,
  recordSyncError,
  type DbAccount,
  type SyncScope,
} from "../core/accounts/accounts";
import { systemClock, type Clock } from "../core/clock";
import { deleteAllMessagesForAccount } from "../core/data/messages";
import { deleteAllThreadsForAccount, getThreadCount } from "../core/data/threads";
import { ensureFreshToken, ReauthRequiredError } from "../core/oauth/oauthTokenManager";
import { getSetting } from "../core/settings/settings";
import { answerSyncRequestsWith } from "../core/syncRequests";
import { invoke } from "../host";
import { getGmailClient } from "../services/google/gmailClients";
import { clearFolderSyncStates, getFolderSyncStates } from "./graph/graphFolderSyncState";
import { clearImapFolderSyncStates } from "./imap/folderSyncState";

export type SyncPhase = "messages" | "labels" | "threads" | "inbox_ready" | string;

export interface SyncProgress {
  phase: SyncPhase;
  current: number;
  total: number;
  /** The threads the report's step wrote, when the engine can say; absent: any may have changed. */
  threadIds?: readonly string[];
}

export type SyncStatus = "syncing" | "done" | "error";

export type SyncStatusListener = (accountId: string, status: SyncStatus, progress?: SyncProgress, error?: string) => void;

const TAG = "[syncManager]";
export const TICK_DELAY_MS = 300_000;
export const FOCUS_THROTTLE_MS = 5_000;
const DEFAULT_SYNC_DAYS = 365;
export const ORPHAN_CLEANUP_INTERVAL_MS = 30_000;
export const STARTUP_GRACE_MS = 30_000;
export const FOLDER_HEAL_DELAY_MS = 60_000;

/** A progress report of the IMAP engine, before its phase is mapped to the listeners' phases. */
export interface ImapEngineProgress {
  phase: string;
  current: number;
  total: number;
  threadIds?: readonly string[];
}

/**
 * What the manager drives. The defaults are the real engines, loaded on first use; tests put
 * scripted ones in their place through `setSyncEnginesForTests`.
 */
export interface SyncEngines {
  imapInitialSync(accountId: string, days: number, onProgress: (p: ImapEngineProgress) => void): Promise<unknown>;
  imapDeltaSync(accountId: string, days: number): Promise<{ messages: readonly unknown[]; changed?: number }>;
  graphBranch(accountId: string): Promise<void>;
  gmailBranch(accountId: string): Promise<void>;
  calendarStep(accountId: string): Promise<void>;
  categorizeNewThreads(accountId: string): Promise<void>;
}

/** A report of the Microsoft 365 or Gmail engines, passed on to the listeners unchanged. */
export interface ProviderProgress {
  phase: string;
  current: number;
  total: number;
}

export interface GraphHealResult {
  healed: readonly unknown[];
  stillFailing: readonly unknown[];
}

/** The Gmail sync module of one account, bound to that account's client. */
export interface GmailEngine {
  initialSync(accountId: string, scope: SyncScope, onProgress: (p: ProviderProgress) => void): Promise<unknown>;
  deltaSync(accountId: string, historyId: string): Promise<unknown>;
  backfillOlderThreads(accountId: string, scope: SyncScope): Promise<unknown>;
}

/**
 * The engines the Microsoft 365 and Gmail branches call, each loaded on first use; tests put
 * scripted ones in their place through `setProviderEnginesForTests`.
 */
export interface ProviderEngines {
  graphInitialSync(accountId: string, days: number, onProgress: (p: ProviderProgress) => void, scope: SyncScope): Promise<unknown>;
  graphDeltaSync(accountId: string, historyId: string, scope: SyncScope): Promise<{ newMessageCount: number }>;
  graphFolderStateCount(accountId: string): Promise<number>;
  cleanOrphanThreads(accountId: string): Promise<unknown>;
  backfillInboxBodies(accountId: string): Promise<unknown>;
  graphHealMissingFolders(accountId: string): Promise<GraphHealResult>;
  backfillMessageHeaders(accountId: string): Promise<number>;
  gmail(accountId: string): Promise<GmailEngine>;
}

/** Timers and clock of the manager; tests drive them by hand while the host answers on real ones. */
export interface SyncScheduler extends Clock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realScheduler: SyncScheduler = {
  now: systemClock.now,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const realProviderEngines: ProviderEngines = {
  graphInitialSync: async (id, days, onProgress, scope) =>
    (await import("./graph/graphSync")).graphInitialSync(id, days, onProgress, scope),
  graphDeltaSync: async (id, historyId, scope) => (await import("./graph/graphDelta")).graphDeltaSync(id, historyId, scope),
  graphFolderStateCount: async (id) => (await getFolderSyncStates(id)).length,
  cleanOrphanThreads: async (id) => (await import("./graph/graphRepair")).cleanOrphanThreads(id),
  backfillInboxBodies: async (id) => (await import("./graph/inboxBodyBackfill")).backfillInboxBodies(id),
  graphHealMissingFolders: async (id) => (await import("./graph/graphRepair")).graphHealMissingFolders(id),
  backfillMessageHeaders: async (id) => (await import("./graph/graphRepair")).backfillMessageHeaders(id),
  gmail: async (id) => {
    const client = await getGmailClient(id);
    const engine = await import("./gmail/gmailSync");
    return {
      initialSync: (accountId, scope, onProgress) => engine.initialSync(client, accountId, scope, onProgress),
      deltaSync: (accountId, historyId) => engine.deltaSync(client, accountId, historyId),
      backfillOlderThreads: (accountId, scope) => engine.backfillOlderThreads(client, accountId, scope),
    };
  },
};

const realEngines: SyncEngines = {
  imapInitialSync: async (id, days, onProgress) => (await import("./imap/imapSync")).imapInitialSync(id, days, onProgress),
  imapDeltaSync: async (id, days) => (await import("./imap/imapSync")).imapDeltaSync(id, days),
  graphBranch: (id) => syncGraphAccount(id),
  gmailBranch: (id) => syncGmailAccount(id),
  calendarStep: async (id) => (await import("./calendarStep")).runCalendarStep(id),
  categorizeNewThreads: async (id) => (await import("./newThreadCategorization")).categorizeNewThreads(id),
};

let engines: SyncEngines = realEngines;
let providerEngines: ProviderEngines = realProviderEngines;
let scheduler: SyncScheduler = realScheduler;

let currentList: readonly string[] | null = null;
let pendingTick: unknown = null;
let tickArmed = false;
let inProgress: Promise<void> | null = null;
let followUp: string[] | null = null;
let lastFocusTrigger = 0;
let removeWindowListeners: (() => void) | null = null;
const listeners = new Set<SyncStatusListener>();

// ---------------------------------------------------------------------------------------------
// Status

function emitSyncStatus(accountId: string, status: SyncStatus, progress?: SyncProgress, error?: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(accountId, status, progress, error);
    } catch (e) {
      console.warn(`${TAG} subscriber threw:`, e);
    }
  }
}

export function onSyncStatus(listener: SyncStatusListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function dispatchWindowEvent(event: Event): void {
  if (typeof window !== "undefined") window.dispatchEvent(event);
}

// ---------------------------------------------------------------------------------------------
// One account

function failureMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e === undefined || e === null) return "Unknown error";
  return String(e);
}

function isReauthRequired(e: unknown): e is ReauthRequiredError {
  return e instanceof ReauthRequiredError || (e instanceof Error && e.name === "ReauthRequiredError");
}

/** The history window in days; anything but a positive integer gives the default. */
async function syncPeriodDays(): Promise<number> {
  const stored = await getSetting("sync_period_days");
  const days = stored === null ? Number.NaN : Number.parseInt(stored.trim(), 10);
  // A negative window would ask the server for mail since a future date and find nothing.
  return Number.isFinite(days) && days > 0 ? days : DEFAULT_SYNC_DAYS;
}

export function mapImapPhase(phase: string): string {
  switch (phase) {
    case "folders":
      return "labels";
    case "threading":
    case "storing_threads":
      return "threads";
    case "inbox_ready":
      return "inbox_ready";
    case "done":
      return "done";
    default:
      return "messages";
  }
}

/**
 * `account` is the row the pass read a moment before; `periodDays` the history window read beside
 * it, awaited only here so that its failure fails the pass where it always did.
 */
async function syncImapAccount(accountId: string, account: DbAccount, periodDays: Promise<number>): Promise<void> {
  // Only its failure matters: a lapsed grant must stop the pass before any server is contacted.
  if (account.auth_method === "oauth2") await ensureFreshToken(account);
  const days = await periodDays;
  const progress = (p: ImapEngineProgress) =>
    emitSyncStatus(accountId, "syncing", {
      phase: mapImapPhase(p.phase),
      current: p.current,
      total: p.total,
      ...(p.threadIds ? { threadIds: p.threadIds } : {}),
    });
  // The inbox's early events came before the other folders were read and the whole mailbox was
  // threaded again, so views that counted then are told of the end as after a delta with mail.
  const initialSync = async () => {
    await engines.imapInitialSync(accountId, days, progress);
    dispatchWindowEvent(new Event("dariv-sync-done"));
  };

  if (account.history_id) {
    const result = await engines.imapDeltaSync(accountId, days);
    // Mail removed or marked on the server changes the lists as much as new mail does.
    if (result.messages.length > 0 || (result.changed ?? 0) > 0) {
      dispatchWindowEvent(new Event("dariv-sync-done"));
    } else if ((await getThreadCount(accountId)) === 0) {
      // The marker says the account was synchronised, yet nothing is stored: the local mail was
      // lost, and a delta would never bring the old mail back.
      console.warn(
        `${TAG} IMAP delta sync returned 0 new messages and DB has 0 threads for ${accountId} — forcing full re-sync`,
      );
      await clearAccountHistoryId(accountId);
      await clearImapFolderSyncStates(accountId);
      await initialSync();
    }
  } else {
    await initialSync();
  }

  void Promise.resolve()
    .then(() => engines.categorizeNewThreads(accountId))
    .catch((e: unknown) => console.error(`${TAG} IMAP categorization error:`, e));
}

// ---------------------------------------------------------------------------------------------
// Microsoft 365 and Gmail

// Page-long state: none of it is reset by a stop or a restart of the background sync.
let loadTime = systemClock.now();
const lastOrphanCleanup = new Map<string, number>();
const folderHealScheduled = new Set<string>();
const headerBackfillScheduled = new Set<string>();

function passOnProgress(accountId: string): (p: ProviderProgress) => void {
  return (p) => emitSyncStatus(accountId, "syncing", { phase: p.phase, current: p.current, total: p.total });
}

function isHistoryExpired(e: unknown): boolean {
  const message = failureMessage(e);
  return message.includes("404") || message.includes("HISTORY_EXPIRED") || message.toLowerCase().includes("historyid");
}

async function syncGmailAccount(accountId: string): Promise<void> {
  const account = await getAccount(accountId);
  if (!account) throw new Error("Account not found");
  const gmail = await providerEngines.gmail(accountId);
  const scope = parseSyncScope(account.local_sync_scope);
  const progress = passOnProgress(accountId);

  if (account.history_id) {
    try {
      await gmail.deltaSync(accountId, account.history_id);
    } catch (e) {
      if (!isHistoryExpired(e)) throw e;
      console.warn(`${TAG} Gmail history expired for ${accountId} — full re-sync`);
      await clearAccountHistoryId(accountId);
      await gmail.initialSync(accountId, scope, progress);
    }
  } else {
    await gmail.initialSync(accountId, scope, progress);
  }
  dispatchWindowEvent(new Event("dariv-sync-done"));

  void Promise.resolve()
    .then(() => gmail.backfillOlderThreads(accountId, scope))
    .catch((e: unknown) => console.warn(`${TAG} Gmail backfill error:`, e));
  void Promise.resolve()
    .then(() => engines.categorizeNewThreads(accountId))
    .catch((e: unknown) => console.error(`${TAG} Gmail categorization error:`, e));
}

/** One more pass five minutes after an initial sync, through the single-flight pass. */
function scheduleDeltaAfterInitial(accountId: string): void {
  scheduler.setTimeout(() => {
    console.log(`${TAG} Transitioning ${accountId} to delta (b) after initial sync`);
    void runSync([accountId]).catch((e: unknown) => console.warn(`${TAG} Post-initial delta for ${accountId} failed:`, e));
  }, TICK_DELAY_MS);
}

function afterGrace(): number {
  return Math.max(0, STARTUP_GRACE_MS - (scheduler.now() - loadTime));
}

function scheduleGraphUpkeep(accountId: string): void {
  scheduler.setTimeout(() => {
    void Promise.resolve()
      .then(() => providerEngines.backfillInboxBodies(accountId))
      .catch((e: unknown) => console.warn(`${TAG} bodyBackfill import failed:`, e));
  }, afterGrace());

  if (!folderHealScheduled.has(accountId)) {
    folderHealScheduled.add(accountId);
    scheduler.setTimeout(() => {
      void Promise.resolve()
        .then(() => providerEngines.graphHealMissingFolders(accountId))
        .then((result) => {
          if (result.healed.length > 0) {
            console.log(`${TAG} folder-heal restored ${result.healed.length} folder(s) for ${accountId.slice(0, 8)}`);
          }
          if (result.stillFailing.length > 0) {
            console.warn(`${TAG} folder-heal: ${result.stillFailing.length} folder(s) still failing — will retry next app start`);
          }
        })
        .catch((e: unknown) => console.warn(`${TAG} folder-heal failed:`, e));
    }, FOLDER_HEAL_DELAY_MS);
  }

  if (!headerBackfillScheduled.has(accountId)) {
    headerBackfillScheduled.add(accountId);
    scheduler.setTimeout(() => {
      void Promise.resolve()
        .then(() => providerEngines.backfillMessageHeaders(accountId))
        .then((count) => {
          if (count > 0) dispatchWindowEvent(new Event("dariv-sync-done"));
        })
        .catch((e: unknown) => console.warn(`${TAG} headerBackfill failed:`, e));
    }, afterGrace());
  }
}

async function syncGraphAccount(accountId: string): Promise<void> {
  const account = await getAccount(accountId);
  if (!account) throw new Error("Account not found");
  const days = await syncPeriodDays();
  const scope = parseSyncScope(account.local_sync_scope);
  const progress = passOnProgress(accountId);
  const folderStates = await providerEngines.graphFolderStateCount(accountId);

  // Folder cursors alone mark an account as synchronised: a forced full sync keeps them and so
  // still runs a delta, while a resync deletes them too.
  if (account.history_id || folderStates > 0) {
    const result = await providerEngines.graphDeltaSync(accountId, account.history_id ?? "", scope);
    if (result.newMessageCount > 0) {
      dispatchWindowEvent(new Event("dariv-sync-done"));
    } else if ((await getThreadCount(accountId)) === 0) {
      console.warn(
        `${TAG} Graph delta sync returned 0 changes and DB has 0 threads for ${accountId} — forcing full re-sync`,
      );
      await clearAccountHistoryId(accountId);
      await clearFolderSyncStates(accountId);
      await providerEngines.graphInitialSync(accountId, days, progress, scope);
      scheduleDeltaAfterInitial(accountId);
    }
  } else {
    await providerEngines.graphInitialSync(accountId, days, progress, scope);
    scheduleDeltaAfterInitial(accountId);
  }

  const now = scheduler.now();
  if (now - (lastOrphanCleanup.get(accountId) ?? 0) >= ORPHAN_CLEANUP_INTERVAL_MS) {
    // Recorded before the call, so a failing clean-up is not retried on every pass either.
    lastOrphanCleanup.set(accountId, now);
    try {
      await providerEngines.cleanOrphanThreads(accountId);
    } catch (e) {
      console.warn(`${TAG} cleanOrphanThreads(${accountId.slice(0, 8)}) failed (continuing):`, e);
    }
  }

  scheduleGraphUpkeep(accountId);
}

function startCalendarStep(accountId: string): void {
  void Promise.resolve()
    .then(() => engines.calendarStep(accountId))
    .catch(() => undefined);
}

async function syncOneAccount(accountId: string): Promise<void> {
  // Read beside the account, as most passes are IMAP ones that need it: the two reads cost one
  // wait. A failure is left for the IMAP branch to meet; other branches never look.
  const periodDays = syncPeriodDays();
  periodDays.catch(() => undefined);
  try {
    const account: DbAccount | null = await getAccount(accountId);
    if (!account) throw new Error("Account not found");

    if (account.needs_reauth) {
      console.log(
        `${TAG} Skipping ${account.email} — account flagged as needing re-auth. User must re-consent via the "Logga in igen" banner.`,
      );
      emitSyncStatus(accountId, "error", undefined, `needs_reauth:${account.last_sync_error ?? "Refresh token invalid"}`);
      return;
    }

    emitSyncStatus(accountId, "syncing");
    console.log(
      `${TAG} Syncing account ${accountId} (provider=${account.provider}, history_id=${account.history_id ?? "null"})`,
    );

    if (account.provider === "caldav") {
      await engines.calendarStep(accountId);
      emitSyncStatus(accountId, "done");
      return;
    }

    if (account.provider === "office365_api") await engines.graphBranch(accountId);
    else if (account.provider === "gmail_api") await engines.gmailBranch(accountId);
    else await syncImapAccount(accountId, account, periodDays);

    emitSyncStatus(accountId, "done");
    void invoke("db_maintenance").catch(() => undefined);
    startCalendarStep(accountId);
  } catch (e) {
    const message = failureMessage(e);
    if (isReauthRequired(e)) {
      console.warn(`${TAG} Account ${accountId} needs re-auth — stopping sync attempts until user re-consents.`);
      emitSyncStatus(accountId, "error", undefined, `needs_reauth:${message}`);
      dispatchWindowEvent(
        new CustomEvent("dariv-account-needs-reauth", { detail: { accountId, email: e.accountEmail } }),
      );
      return;
    }
    console.error(`${TAG} Sync failed for account ${accountId}:`, message);
    void recordSyncError(accountId, message).catch(() => undefined);
    emitSyncStatus(accountId, "error", undefined, message);
  }
}

// ---------------------------------------------------------------------------------------------
// The single-flight pass

function runSync(accountIds: readonly string[]): Promise<void> {
  if (inProgress) {
    const queue = (followUp ??= []);
    for (const id of accountIds) if (!queue.includes(id)) queue.push(id);
    return inProgress;
  }
  const ids = [...accountIds];
  let complete!: () => void;
  const completion = new Promise<void>((resolve) => (complete = resolve));
  inProgress = completion;
  void (async () => {
    for (const id of ids) await syncOneAccount(id);
    inProgress = null;
    // Taken in the same turn as the pass ends, so no new request can slip in ahead of it; the
    // callers merged into this pass learn of completion only after it.
    const next = followUp;
    followUp = null;
    if (next) await runSync(next);
    complete();
  })();
  return completion;
}

// ---------------------------------------------------------------------------------------------
// Background scheduling

function scheduleNextTick(): void {
  if (!currentList) return;
  const captured = currentList;
  tickArmed = true;
  pendingTick = scheduler.setTimeout(() => {
    tickArmed = false;
    pendingTick = null;
    // Chained rather than a fixed interval: a slow pass never piles up ticks, and a stop or a
    // restart during the pass leaves the next tick to whoever owns the new list.
    void runSync(captured).finally(() => {
      if (currentList === captured) scheduleNextTick();
    });
  }, TICK_DELAY_MS);
}

function focusTrigger(): void {
  const now = scheduler.now();
  if (now - lastFocusTrigger < FOCUS_THROTTLE_MS) return;
  lastFocusTrigger = now;
  if (currentList) void runSync(currentList);
}

function installWindowTriggers(): void {
  if (typeof window === "undefined") return;
  const onFocus = () => focusTrigger();
  const onVisibility = () => {
    if (typeof document !== "undefined" && document.visibilityState === "visible") focusTrigger();
  };
  const onScope = (event: Event) => {
    const accountId = (event as CustomEvent<{ accountId?: unknown } | null>).detail?.accountId;
    if (typeof accountId !== "string" || !currentList?.includes(accountId)) return;
    console.log(`${TAG} Scope changed for ${accountId} — triggering immediate sync`);
    void runSync([accountId]);
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("dariv-scope-changed", onScope);
  removeWindowListeners = () => {
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("dariv-scope-changed", onScope);
  };
}

// ---------------------------------------------------------------------------------------------
// Exports

/** Returns at once; the first pass (unless skipped) runs behind it. */
export async function startBackgroundSync(accountIds: string[], skipImmediate = false): Promise<void> {
  stopBackgroundSync();
  // A copy, so that the identity of the list tells a tick whether a restart happened meanwhile.
  const list = [...accountIds];
  currentList = list;
  if (!skipImmediate) void runSync(list);
  scheduleNextTick();
  installWindowTriggers();
}

export function stopBackgroundSync(): void {
  if (tickArmed) scheduler.clearTimeout(pendingTick);
  tickArmed = false;
  pendingTick = null;
  currentList = null;
  removeWindowListeners?.();
  removeWindowListeners = null;
}

export function syncAccount(accountId: string): Promise<void> {
  return runSync([accountId]);
}

export function triggerSync(accountIds: string[]): Promise<void> {
  return runSync(accountIds);
}

// Code below the engine (an account signed in again) asks for syncs through this.
answerSyncRequestsWith(triggerSync);

export async function forceFullSync(accountIds: string[]): Promise<void> {
  for (const id of accountIds) {
    await clearAccountHistoryId(id);
    // A Microsoft 365 account keeps its delta cursors per folder: left there, they would make the
    // full sync the user asked for one more delta.
    await clearFolderSyncStates(id);
  }
  await runSync(accountIds);
}

export async function resyncAccount(accountId: string): Promise<void> {
  await deleteAllThreadsForAccount(accountId);
  await deleteAllMessagesForAccount(accountId);
  await clearAccountHistoryId(accountId);
  await clearImapFolderSyncStates(accountId);
  await clearFolderSyncStates(accountId);
  await runSync([accountId]);
}

/** The calendar step for one account, outside any pass; never fails. */
export async function syncCalendarNow(accountId: string): Promise<void> {
  try {
    await engines.calendarStep(accountId);
  } catch {
    // The step reports its own failures in the log.
  }
}

// ---------------------------------------------------------------------------------------------
// Test seams

/** Replaces some engines (the rest stay real); `null` restores all of them. */
export function setSyncEnginesForTests(overrides: Partial<SyncEngines> | null): void {
  engines = overrides ? { ...realEngines, ...overrides } : realEngines;
}

/** Replaces some Microsoft 365 and Gmail engines (the rest stay real); `null` restores all. */
export function setProviderEnginesForTests(overrides: Partial<ProviderEngines> | null): void {
  providerEngines = overrides ? { ...realProviderEngines, ...overrides } : realProviderEngines;
}

/** The new scheduler's present counts as the page's load time, as if it had just loaded. */
export function setSyncSchedulerForTests(next: SyncScheduler | null): void {
  scheduler = next ?? realScheduler;
  loadTime = scheduler.now();
}

/** Settled when no pass is running or queued. */
export async function syncIdleForTests(): Promise<void> {
  while (inProgress) await inProgress;
}

/** Back to the state of a freshly loaded page (a running pass is left to finish). */
export function resetSyncManagerForTests(): void {
  stopBackgroundSync();
  followUp = null;
  lastFocusTrigger = 0;
  listeners.clear();
  engines = realEngines;
  providerEngines = realProviderEngines;
  scheduler = realScheduler;
  loadTime = scheduler.now();
  lastOrphanCleanup.clear();
  folderHealScheduled.clear();
  headerBackfillScheduled.clear();
}
