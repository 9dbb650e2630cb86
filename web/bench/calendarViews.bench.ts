/**
 * The calendar's month and week views in headless Chromium (Debian's, through playwright-core),
 * the page's host bridge forwarded to `dariv-hostd` on a generated store:
 *
 * - month: 500 recurring series (daily, weekday, weekly, monthly) of one account; from mounting
 *   the month view (its loader's calendar and range reads, the series expanded, the grid and its
 *   chips) to its first chips painted, against the expansion of the same six weeks alone through
 *   the same bridge and host (the floor);
 * - week: 3,000 timed events of one week; from mounting the time grid (each day's events, lanes,
 *   block geometry, the blocks) to painted, against the same blocks drawn as plain boxes at
 *   positions computed before the clock starts (the floor).
 *
 * Runs alternate ours and the floor; prints medians and the ratio of ours to the floor.
 */
import { expect, it } from "vitest";
import { alternatedPaints, progressOf, withBenchPage, type Which } from "./benchBrowser";
import { ACCOUNT } from "./benchPage";
import { generatedStore } from "./peerDatabase";

const SERIES = Number(process.env.DARIV_BENCH_CALENDAR_SERIES ?? 500);
const WEEK_EVENTS = Number(process.env.DARIV_BENCH_CALENDAR_WEEK_EVENTS ?? 3000);
const RUNS = Number(process.env.DARIV_BENCH_CALENDAR_RUNS ?? 8);
const progress = progressOf("calendar_views");
const RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "FREQ=WEEKLY", "FREQ=MONTHLY;BYMONTHDAY=15", "FREQ=WEEKLY;INTERVAL=2"];

const store = () =>
  generatedStore((db) => {
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES (?, ?, 'imap')").run(ACCOUNT, "me@acct-a.example");
    const event = db.prepare(
      `INSERT INTO calendar_events (id, account_id, google_event_id, summary, start_time, end_time, is_all_day, status, rrule, start_tz)
       VALUES (?, ?, ?, ?, ?, ?, 0, 'confirmed', ?, 'Europe/Stockholm')`,
    );
    // Series begun over the last two years, at times from 07:00 to 18:45.
    const now = Math.floor(Date.now() / 1000);
    for (let i = 0; i < SERIES; i += 1) {
      const start = now - (i % 730) * 86_400 - ((i * 37) % 48) * 900;
      event.run(`s${i}`, ACCOUNT, `g${i}`, `Series ${i}`, start, start + 1800 + (i % 4) * 900, RULES[i % RULES.length]);
    }
  });

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
const ms = (x: number) => `${x.toFixed(1)} ms`;

it("paints the month of 500 series and a week of 3,000 events, against their floors", async () => {
  const entry = new URL("./calendarViews.page.tsx", import.meta.url);
  const run = { entry, bundle: "calendarViewsBenchBundle", ready: "calendarBench", store, progress, timeout: 600_000, reportConsole: true };
  await withBenchPage(run, async (page, pageErrors) => {
    const anchor = Date.now();
    let chips = 0;
    let occurrences = 0;
    const month = await alternatedPaints(RUNS, async (which: Which) => {
      if (which === "ours") {
        const r = await page.evaluate((a) => window.calendarBench.monthOurs(a), anchor);
        chips = r.chips;
        return r.ms;
      }
      const r = await page.evaluate((a) => window.calendarBench.monthFloor(a), anchor);
      occurrences = r.occurrences;
      return r.ms;
    }, progress);
    expect(chips).toBeGreaterThan(0);
    expect(occurrences).toBeGreaterThan(SERIES);
    const week = await alternatedPaints(RUNS, async (which: Which) => {
      const r = await page.evaluate(({ a, n, w }) => (w === "ours" ? window.calendarBench.weekOurs(a, n) : window.calendarBench.weekFloor(a, n)), { a: anchor, n: WEEK_EVENTS, w: which });
      expect(r.blocks).toBe(WEEK_EVENTS);
      return r.ms;
    }, progress);
    expect(pageErrors).toEqual([]);
    const m = [median(month.ours), median(month.plain)] as const;
    const w = [median(week.ours), median(week.plain)] as const;
    process.stdout.write(
      `calendar_views: month of ${SERIES} series (${occurrences} occurrences in six weeks), load to first chips painted: ` +
        `ours ${ms(m[0])}, expansion alone ${ms(m[1])}, ratio ${(m[0] / m[1]).toFixed(2)}\n`,
    );
    process.stdout.write(
      `calendar_views: week of ${WEEK_EVENTS} events, lanes, layout and first paint: ` +
        `ours ${ms(w[0])}, precomputed blocks ${ms(w[1])}, ratio ${(w[0] / w[1]).toFixed(2)}\n`,
    );
  });
}, 1_500_000);
