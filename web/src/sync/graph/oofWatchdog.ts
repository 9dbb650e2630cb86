/**
 * Switches off a Microsoft 365 automatic reply whose schedule has ended. Exchange stops sending a
 * scheduled reply at its end on its own, but leaves the setting "scheduled", and the settings view
 * would go on showing an out-of-office that is long over.
 */
import { getAllAccounts } from "../../core/accounts/accounts";
import { normalizeTimeZone, wallClockToEpoch } from "../../core/calendar/timeZones";
import { getGraphClient } from "../../services/graph/graphClient";

const FIRST_RUN_MS = 5_000;
const EVERY_MS = 1_800_000;

let firstRun: ReturnType<typeof setTimeout> | null = null;
let repeat: ReturnType<typeof setInterval> | null = null;

interface DateTimeTimeZone {
  dateTime?: string;
  timeZone?: string;
}

/** The instant of a Graph date-time with its zone (a wall time in that zone, or UTC). */
export function graphDateTimeToMs(value: DateTimeTimeZone | null | undefined): number | null {
  const text = value?.dateTime;
  if (!text) return null;
  if (/(?:Z|[+-]\d\d:?\d\d)$/i.test(text)) {
    const ms = Date.parse(text);
    return Number.isFinite(ms) ? ms : null;
  }
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?/.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map((x) => Number(x ?? 0)) as number[];
  const wall = { year: year as number, month: month as number, day: day as number, hour: hour as number, minute: minute as number, second: second ?? 0 };
  const zone = value?.timeZone && value.timeZone.toUpperCase() !== "UTC" ? normalizeTimeZone(value.timeZone) : null;
  return zone ? wallClockToEpoch(wall, zone) * 1000 : Date.UTC(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, wall.second);
}

async function checkAccount(accountId: string): Promise<void> {
  const client = await getGraphClient(accountId);
  const settings = await client.getMailboxSettings<{ automaticRepliesSetting?: { status?: string; scheduledEndDateTime?: DateTimeTimeZone } }>();
  const reply = settings.automaticRepliesSetting;
  if (reply?.status !== "scheduled") return;
  const end = graphDateTimeToMs(reply.scheduledEndDateTime);
  if (end === null || end > Date.now()) return;
  await client.updateAutomaticReplies({ status: "disabled" });
  console.log(`[OOF watchdog] disabled an automatic reply whose schedule ended, for ${accountId}`);
}

/** One pass over the Microsoft 365 accounts; a failing account is logged and the next one follows. */
export async function runOofWatchdogOnce(): Promise<void> {
  const accounts = (await getAllAccounts()).filter((a) => a.provider === "office365_api");
  for (const account of accounts) {
    try {
      await checkAccount(account.id);
    } catch (e) {
      console.warn(`[OOF watchdog] check failed for ${account.email}:`, e);
    }
  }
}

let lastPass: Promise<void> = Promise.resolve();

const run = () => {
  lastPass = runOofWatchdogOnce().catch((e) => console.warn("[OOF watchdog] pass failed:", e));
};

/** Test seam: settles when the pass the timers started last has ended. */
export function oofWatchdogIdleForTests(): Promise<void> {
  return lastPass;
}

export function startOofWatchdog(): void {
  if (firstRun || repeat) return;
  firstRun = setTimeout(() => {
    firstRun = null;
    run();
    repeat = setInterval(run, EVERY_MS);
  }, FIRST_RUN_MS);
}

export function stopOofWatchdog(): void {
  if (firstRun) clearTimeout(firstRun);
  if (repeat) clearInterval(repeat);
  firstRun = null;
  repeat = null;
}
