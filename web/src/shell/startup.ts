import { getAllAccounts } from "../core/accounts/accounts";
import { runMigrations, type RunMigrationsOptions } from "../core/db/runMigrations";
import { getSetting } from "../core/settings/settings";
import { invoke, isPermissionGranted, requestPermission, sendNotification } from "../host";
import { loadKeyMap } from "../kit/keymap";
import { renderMessage } from "../locales";
import { rootServices } from "./rootServices";
import { toAccountSummary, useAccountStore } from "../stores/accountStore";
import { loadUiPreferences } from "../stores/uiStore";
import { startBackgroundSync, syncAccount } from "../sync/syncManager";

export interface StartupHooks {
  isCancelled(): boolean;
  /** The database is open in a state that hides the accounts: show the recovery screen. */
  onStranded(): void;
  /** The sequence has ended normally or after an error. */
  onInitialised(): void;
  migrationOptions?: RunMigrationsOptions;
}

export type StartupEnd = "initialised" | "stranded" | "cancelled";

// A probe that cannot answer must not keep the user out: only a definite "stranded" stops
// start-up, so a failed check counts as not stranded.
async function probeStranded(command: "db_is_stranded" | "db_recheck_stranded", failLine: string): Promise<boolean> {
  try {
    return (await invoke<boolean>(command)) === true;
  } catch (e) {
    console.warn(failLine, e);
    return false;
  }
}

/** Set on the page when start-up hands over to the host; the start-up benchmark reads it. */
export const SPLASH_CLOSED_MARK = "dariv:close-splashscreen";

async function closeSplash(): Promise<void> {
  performance.mark(SPLASH_CLOSED_MARK);
  // Without this call the host's start-up watchdog takes over; nothing more can be done here.
  await invoke("close_splashscreen").catch(() => undefined);
}

async function noticeRecoveredDatabase(): Promise<void> {
  try {
    if ((await invoke<boolean>("db_take_recovery_flag")) !== true) return;
    console.warn("[App] Local database was corrupt and has been reset — re-syncing mail; accounts may need re-auth.");
    let granted = await isPermissionGranted();
    if (!granted) granted = (await requestPermission()) === "granted";
    if (granted) await sendNotification({ title: renderMessage("recovery.title"), body: renderMessage("recovery.body") });
  } catch {
    // The notice is a courtesy; start-up goes on without it.
  }
}

async function loadAccounts(): Promise<string[]> {
  try {
    // Two reads the window's first paint waits for, so they go together.
    const [accounts, activeId] = await Promise.all([getAllAccounts(), getSetting("active_account_id")]);
    const summaries = accounts.map(toAccountSummary);
    useAccountStore.getState().setAccounts(summaries, activeId);
    console.log(`[App] Loaded ${summaries.length} account(s), active: ${useAccountStore.getState().activeAccountId}`);
    return summaries.filter((a) => a.isActive).map((a) => a.id);
  } catch (e) {
    console.error("[App] CRITICAL: Failed to load accounts from DB:", e);
    return [];
  }
}

/**
 * The main window's start-up: make the database usable, load what the window draws with, start
 * the background work, then tell the host the page has booted. Both endings close the splash, so
 * the host's watchdog never restarts a window that is showing the recovery screen.
 */
export async function runStartup(hooks: StartupHooks): Promise<StartupEnd> {
  if (
    await probeStranded("db_is_stranded", "[App] db_is_stranded probe failed (continuing):")
  ) {
    console.warn("[App] DB opened STRANDED (orphan handle). Showing recovery screen; skipping migrations + hydration.");
    return strandedEnding(hooks);
  }
  if (hooks.isCancelled()) return "cancelled";

  try {
    await rootServices.afterStrandedCheck();
    if (hooks.isCancelled()) return "cancelled";

    try {
      await runMigrations(hooks.migrationOptions);
    } catch (e) {
      console.error("[App] Migration failed (non-fatal, accounts still load):", e);
    }
    if (hooks.isCancelled()) return "cancelled";
    rootServices.afterMigrations();

    if (await probeStranded("db_recheck_stranded", "[App] db_recheck_stranded probe failed (continuing):")) {
      console.warn("[App] DB orphan detected post-migration (size divergence). Showing recovery screen; skipping hydration.");
      return strandedEnding(hooks);
    }
    if (hooks.isCancelled()) return "cancelled";

    await noticeRecoveredDatabase();
    if (hooks.isCancelled()) return "cancelled";
    rootServices.afterRecoveryFlag();

    await loadUiPreferences("main");
    if (hooks.isCancelled()) return "cancelled";
    await loadKeyMap();
    if (hooks.isCancelled()) return "cancelled";

    const activeIds = await loadAccounts();
    if (hooks.isCancelled()) return "cancelled";
    if (activeIds.length > 0) await startBackgroundSync(activeIds);
    if (hooks.isCancelled()) return "cancelled";

    await rootServices.afterBackgroundSync();
    if (hooks.isCancelled()) return "cancelled";
  } catch (e) {
    console.error("Failed to initialize:", e);
  }

  hooks.onInitialised();
  await closeSplash();
  return "initialised";
}

async function strandedEnding(hooks: StartupHooks): Promise<StartupEnd> {
  if (hooks.isCancelled()) return "cancelled";
  hooks.onStranded();
  await closeSplash();
  return "stranded";
}

/**
 * After the account setup dialog added an account: the list is read again (the store then takes
 * the first account as active), the new account, which is the last one, is synchronised at once,
 * and the periodic synchronisation restarts with it without a second immediate run.
 */
export async function reloadAfterAccountAdded(): Promise<void> {
  const summaries = (await getAllAccounts()).map(toAccountSummary);
  useAccountStore.getState().setAccounts(summaries);
  const added = summaries.at(-1);
  if (added) await syncAccount(added.id);
  await startBackgroundSync(
    summaries.filter((a) => a.isActive).map((a) => a.id),
    true,
  );
}
