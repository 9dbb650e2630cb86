/**
 * Category bundles on a migrated database in a fixed zone: when the next delivery is, and when
 * the job releases held threads.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useTimeZone } from "../../testing/timeZone";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import {
  bundleClock,
  getBundleRule,
  getBundleSummaries,
  getBundleSummary,
  getHeldThreadIds,
  getNextDeliveryTime,
  holdThread,
  isThreadHeld,
  runBundleCheck,
  setBundleRule,
} from "./bundles";

useTimeZone("Europe/Stockholm");
useSqliteHost({ migrated: true });
captureConsole();

// Monday 2 March 2026 in Stockholm (UTC+1).
const at = (day: number, hour: number, minute: number) => Date.parse(`2026-03-0${day}T${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}:00+01:00`);
const MONDAY_9 = { days: [1], hour: 9, minute: 0 };
let now = at(2, 8, 0);
let syncDone = 0;
const onSyncDone = () => (syncDone += 1);

beforeEach(async () => {
  bundleClock.replace({ now: () => now });
  syncDone = 0;
  window.addEventListener("dariv-sync-done", onSyncDone);
  await batchExecute([{ sql: "INSERT INTO accounts (id, email) VALUES ('acc', 'me@dariv.se')", params: [] }]);
});

afterEach(() => {
  bundleClock.replace(null);
  window.removeEventListener("dariv-sync-done", onSyncDone);
});

describe("the next delivery time", () => {
  it.each([
    { what: "Monday 08:00", now: at(2, 8, 0), next: at(2, 9, 0) },
    { what: "Monday 09:00 sharp", now: at(2, 9, 0), next: at(9, 9, 0) },
    { what: "Monday 09:30", now: at(2, 9, 30), next: at(9, 9, 0) },
    { what: "Sunday", now: at(1, 12, 0), next: at(2, 9, 0) },
  ])("$what → the time given", ({ now: when, next }) => {
    expect(getNextDeliveryTime(MONDAY_9, when)).toBe(next / 1000);
  });

  it("falls back to a week ahead with no weekdays", () => {
    expect(getNextDeliveryTime({ days: [], hour: 9, minute: 0 }, at(2, 8, 0))).toBe(at(9, 9, 0) / 1000);
  });
});

async function holdOne(threadId: string, category = "Promotions"): Promise<void> {
  await batchExecute([{ sql: "INSERT OR IGNORE INTO threads (id, account_id, subject) VALUES ($1, 'acc', 'x')", params: [threadId] }]);
  await holdThread("acc", threadId, category, Math.floor(now / 1000) + 86_400);
}

const lastDelivered = async () => (await getBundleRule("acc", "Promotions"))?.last_delivered_at ?? null;

describe("the bundle job", () => {
  it.each([
    { what: "its minute", schedule: { days: [1], hour: 9, minute: 59 }, now: at(2, 9, 59), released: true },
    { what: "the minute after a minute-59 rule (the next hour)", schedule: { days: [1], hour: 9, minute: 59 }, now: at(2, 10, 0), released: false },
    { what: "the minute after", schedule: MONDAY_9, now: at(2, 9, 1), released: true },
    { what: "two minutes after", schedule: MONDAY_9, now: at(2, 9, 2), released: false },
    { what: "another weekday", schedule: MONDAY_9, now: at(3, 9, 0), released: false },
  ])("releases in $what: $released", async ({ schedule, now: when, released }) => {
    await setBundleRule("acc", "Promotions", true, true, schedule);
    now = when - 3_600_000;
    await holdOne("t1");
    now = when;
    await runBundleCheck();
    expect(await getHeldThreadIds("acc")).toEqual(released ? new Set() : new Set(["t1"]));
    expect(syncDone).toBe(released ? 1 : 0);
  });

  it("releases once when two runs fall into one window", async () => {
    await setBundleRule("acc", "Promotions", true, true, MONDAY_9);
    await holdOne("t1");
    now = at(2, 9, 0) + 5000;
    await runBundleCheck();
    expect(await lastDelivered()).toBe(Math.floor(now / 1000));
    await holdOne("t2");
    now += 60_000;
    await runBundleCheck();
    expect(await isThreadHeld("acc", "t2")).toBe(true);
    expect(syncDone).toBe(1);
  });

  it("keeps last_delivered_at and fires nothing when nothing was held", async () => {
    await setBundleRule("acc", "Promotions", true, true, MONDAY_9);
    now = at(2, 9, 0);
    await runBundleCheck();
    expect(await lastDelivered()).toBeNull();
    expect(syncDone).toBe(0);
  });

  it("skips rules without delivery or with an unreadable schedule", async () => {
    await setBundleRule("acc", "Promotions", true, false, MONDAY_9);
    await setBundleRule("acc", "Social", true, true, MONDAY_9);
    await batchExecute([{ sql: "UPDATE bundle_rules SET delivery_schedule = '{bad' WHERE category = 'Social'", params: [] }]);
    await holdOne("t1");
    await holdOne("t2", "Social");
    now = at(2, 9, 0);
    await runBundleCheck();
    expect(await getHeldThreadIds("acc")).toEqual(new Set(["t1", "t2"]));
  });
});

describe("rules and summaries", () => {
  it("updates a rule in place and summarises the inbox threads of each category", async () => {
    await setBundleRule("acc", "Promotions", false, false, null);
    await setBundleRule("acc", "Promotions", true, true, MONDAY_9);
    const rows = await (await getDb()).select("SELECT is_bundled, delivery_enabled, delivery_schedule FROM bundle_rules", []);
    expect(rows).toEqual([{ is_bundled: 1, delivery_enabled: 1, delivery_schedule: JSON.stringify(MONDAY_9) }]);
    await batchExecute([
      { sql: "INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('a', 'acc', 'Rea', 100), ('b', 'acc', 'Kampanj', 200), ('c', 'acc', 'Arkiv', 300)", params: [] },
      { sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ('acc', 'a', 'INBOX'), ('acc', 'b', 'INBOX')", params: [] },
      { sql: "INSERT INTO thread_categories (account_id, thread_id, category) VALUES ('acc', 'a', 'Promotions'), ('acc', 'b', 'Promotions'), ('acc', 'c', 'Promotions')", params: [] },
      { sql: "INSERT INTO messages (id, account_id, thread_id, from_name, date) VALUES ('m1', 'acc', 'a', 'Butik', 100), ('m2', 'acc', 'b', 'Varuhus', 200)", params: [] },
    ]);
    expect(await getBundleSummary("acc", "Promotions")).toEqual({ count: 2, latestSubject: "Kampanj", latestSender: "Varuhus" });
    expect(await getBundleSummaries("acc", ["Promotions", "Social"])).toEqual(
      new Map([
        ["Promotions", { count: 2, latestSubject: "Kampanj", latestSender: "Varuhus" }],
        ["Social", { count: 0, latestSubject: null, latestSender: null }],
      ]),
    );
    expect(await getBundleSummaries("acc", [])).toEqual(new Map());
  });
});
