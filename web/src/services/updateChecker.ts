/**
 * Looks for a newer release every four hours and installs it on request: the database's
 * write-ahead log is folded in first, so nothing waits in a side file while the program is
 * replaced. Each step of an installation goes to the host's log, where a failed update can be
 * traced after the restart.
 */
import { createPeriodicJob, type PeriodicJob } from "../core/jobs/periodicJob";
import { invoke } from "../host/invoke";
import { relaunch } from "../host/process";
import { check, type Update } from "../host/updater";
import { getCloudToken } from "./cloud/accountApi";

export const UPDATE_CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;

export interface UpdateInfo {
  version: string;
  body: string | null;
}

let job: PeriodicJob | null = null;
let available: { info: UpdateInfo; handle: Update } | null = null;
let onUpdate: ((info: UpdateInfo) => void) | null = null;

async function hostLog(level: "info" | "warn" | "error", message: string): Promise<void> {
  await invoke("log_frontend_event", { level, message }).catch(() => undefined);
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function checkOnce(): Promise<UpdateInfo | null> {
  const token = getCloudToken();
  let update: Update | null;
  try {
    update = await check(token ? { headers: { Authorization: `Bearer ${token}` } } : {});
  } catch (e) {
    await hostLog("warn", `update-check misslyckades: ${errorText(e)}`);
    throw e;
  }
  if (update) {
    available = { info: { version: update.version, body: update.body ?? null }, handle: update };
    onUpdate?.(available.info);
  }
  return available?.info ?? null;
}

export function startUpdateChecker(): void {
  job ??= createPeriodicJob("update-checker", checkOnce, UPDATE_CHECK_INTERVAL_MS);
  job.start();
}

export function stopUpdateChecker(): void {
  job?.stop();
  job = null;
}

export function checkForUpdateNow(): Promise<UpdateInfo | null> {
  return checkOnce();
}

export function getAvailableUpdate(): UpdateInfo | null {
  return available?.info ?? null;
}

export function setUpdateCallback(callback: ((info: UpdateInfo) => void) | null): void {
  onUpdate = callback;
}

export async function installUpdate(): Promise<void> {
  if (!available) throw new Error("No update available");
  const { info, handle } = available;
  try {
    await invoke("db_wal_checkpoint");
  } catch (e) {
    await hostLog("warn", `update ${info.version}: WAL-checkpoint fore installation misslyckades: ${errorText(e)}`);
  }
  await hostLog("info", `update ${info.version}: laddar ner och installerar`);
  try {
    await handle.downloadAndInstall();
  } catch (e) {
    // The update stays available, so the user can try again.
    await hostLog("error", `update ${info.version}: installation misslyckades: ${errorText(e)}`);
    throw e;
  }
  await hostLog("info", `update ${info.version}: installerad, startar om`);
  await relaunch();
}

/** Test seam: a new window, with nothing found and no job. */
export function resetUpdateCheckerForTests(): void {
  stopUpdateChecker();
  available = null;
  onUpdate = null;
}
