/**
 * One month of a calendar through `getExpandedEventsInRange` into `dariv-hostd`: 1,000 weekly and
 * monthly series in zones with daylight saving, started over the two years before the month, and
 * 10,000 single events over the year around it. Against the same three range reads (series,
 * singles, overrides) through the same layer and host with no expansion, in the same run and
 * interleaved in rounds. Prints the medians and their ratio.
 */
import { expect, it, vi } from "vitest";
import { quantile } from "./figures";
import { generatedStore } from "./peerDatabase";
import {
  getExpandedEventsInRange,
  getNonRecurringEventsInRange,
  getOrphanOccurrencesInRange,
  getRecurrenceMastersForRange,
} from "../src/core/calendar/calendarEvents";
import { resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";
import { seededRandom } from "../src/testing/seededRandom";

const SERIES = 1000;
const SINGLES = 10_000;
const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 21);
const ZONES = ["Europe/Stockholm", "America/New_York", "Europe/London", "Australia/Sydney"];
const RULES = ["FREQ=WEEKLY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY", "FREQ=MONTHLY;BYDAY=2TU"];
// March 2026: Europe and America change their clocks inside it.
const FROM = Date.UTC(2026, 2, 1) / 1000;
const TO = Date.UTC(2026, 3, 1) / 1000;
const DAY = 86_400;

function calendar(): Promise<string> {
  const random = seededRandom(54);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)] as T;
  return generatedStore((db) => {
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES ('acct', 'me@example.test', 'imap')").run();
    const insert = db.prepare(
      `INSERT INTO calendar_events
         (id, account_id, google_event_id, summary, start_time, end_time, rrule, start_tz, end_tz, exdate)
       VALUES (?, 'acct', ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    for (let s = 0; s < SERIES; s += 1) {
      const start = FROM - Math.floor(random() * 730) * DAY + (7 + Math.floor(random() * 10)) * 3600;
      const zone = pick(ZONES);
      const exdate = JSON.stringify([start + 7 * DAY]);
      insert.run(`s${s}`, `s${s}`, `Series ${s}`, start, start + 1800, pick(RULES), zone, zone, exdate);
    }
    for (let e = 0; e < SINGLES; e += 1) {
      const start = FROM - 180 * DAY + Math.floor(random() * 365 * DAY);
      insert.run(`e${e}`, `e${e}`, `Event ${e}`, start, start + 3600, null, null, null, null);
    }
  });
}

async function timed(run: () => Promise<unknown>): Promise<number> {
  const t0 = performance.now();
  await run();
  return performance.now() - t0;
}

it("expands a month of 1,000 series among 10,000 events", async () => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const binary = hostdPath();
  expect(binary, "set DARIV_HOSTD to a built dariv-hostd").not.toBeNull();
  const host = new HostdBridge(binary as string, await calendar());
  try {
    setBridgeForTests(host);
    resetDbForTests();
    const expand = () => getExpandedEventsInRange("acct", [], FROM, TO);
    const reads = () =>
      Promise.all([
        getRecurrenceMastersForRange("acct", [], TO),
        getNonRecurringEventsInRange("acct", [], FROM, TO),
        getOrphanOccurrencesInRange("acct", [], FROM, TO),
      ]);
    const occurrences = (await expand()).length;
    await reads();
    const ours: number[] = [];
    const peer: number[] = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      ours.push(await timed(expand));
      peer.push(await timed(reads));
    }
    const o = quantile(ours, 0.5);
    const p = quantile(peer, 0.5);
    process.stdout.write(
      `calendar_expand: one month, ${SERIES} series and ${SINGLES} events (${occurrences} occurrences): ` +
        `getExpandedEventsInRange ${o.toFixed(1)} ms, the three range reads alone ${p.toFixed(1)} ms, ` +
        `ratio ${(o / p).toFixed(2)}x\n`,
    );
  } finally {
    await host.close();
  }
});
