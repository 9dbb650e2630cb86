/**
 * The activity statistics on the real schema: the stand-in for every case, and the reads and
 * writes once more through `dariv-hostd`, whose SQLite must accept the index hint and the
 * collations of the reply and volume queries.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import {
  getActionsToday,
  getFooterStats,
  getInboxCount,
  getInboxZeroStreak,
  getReplyTimeSLA,
  incrementAction,
  recordInboxZero,
  REPLY_WINDOW_MS,
} from "./activityStats";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

type Statement = { sql: string; params: unknown[] };

const account = (id: string, email: string): Statement => ({
  sql: "INSERT INTO accounts (id, email) VALUES ($1, $2)",
  params: [id, email],
});

interface ThreadSeed {
  inbox?: boolean;
  snoozed?: boolean;
  lastAt?: number | null;
  count?: number;
}

function thread(accountId: string, id: string, s: ThreadSeed = {}): Statement[] {
  const statements: Statement[] = [
    {
      sql: `INSERT INTO threads (id, account_id, subject, last_message_at, message_count, is_snoozed)
            VALUES ($1, $2, 'subject', $3, $4, $5)`,
      params: [id, accountId, s.lastAt === undefined ? Date.now() - HOUR : s.lastAt, s.count ?? 1, s.snoozed ? 1 : 0],
    },
  ];
  if (s.inbox ?? true) {
    statements.push({
      sql: "INSERT INTO thread_labels (thread_id, account_id, label_id) VALUES ($1, $2, 'INBOX')",
      params: [id, accountId],
    });
  }
  return statements;
}

let messageNumber = 0;
function message(accountId: string, threadId: string, from: string | null, date: number): Statement {
  messageNumber += 1;
  return {
    sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ($1, $2, $3, $4, $5)",
    params: [`m${messageNumber}`, accountId, threadId, from, date],
  };
}

/** A thread of mail as [sender, date] pairs, outside the inbox. */
function conversation(accountId: string, threadId: string, mails: Array<[string | null, number]>): Statement[] {
  return [...thread(accountId, threadId, { inbox: false }), ...mails.map(([from, date]) => message(accountId, threadId, from, date))];
}

async function seed(statements: Statement[]): Promise<void> {
  await batchExecute(statements);
}

async function exec(sql: string): Promise<void> {
  await batchExecute([{ sql, params: [] }]);
}

/** The local calendar day `days` from `date`, as the log writes it; counted with the local calendar. */
function localKey(date: Date, days = 0): string {
  const d = new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const A = "acc-a";
const B = "acc-b";
const OWN_A = "me@own.se";
const OWN_B = "b@other.se";

/** The figures of the footer over one fixture; shared by the stand-in and `dariv-hostd`. */
async function seedFooterFixture(): Promise<void> {
  const now = Date.now();
  // Own mail (in a thread of its own, so that it is no reply) is no incoming volume.
  const volume: Statement[] = [...thread(A, "vol", { inbox: false }), ...conversation(A, "vol-own", [[OWN_A.toUpperCase(), now - DAY]])];
  for (let i = 0; i < 45; i += 1) volume.push(message(A, "vol", "x@x.se", now - (i % 29) * DAY - HOUR));
  for (let i = 0; i < 31; i += 1) volume.push(message(A, "vol", "X@x.se", now - 31 * DAY - (i % 28) * DAY));
  volume.push(
    // Nor is mail without a sender, or older than 60 days.
    message(A, "vol", null, now - DAY),
    message(A, "vol", "", now - DAY),
    message(A, "vol", "x@x.se", now - 61 * DAY),
  );
  await seed([
    account(A, OWN_A),
    account(B, OWN_B),
    // Inbox: counted are threads with mail, read or unread, not snoozed.
    ...thread(A, "in1"),
    ...thread(A, "in2"),
    ...thread(A, "snoozed", { snoozed: true }),
    ...thread(A, "empty", { count: 0 }),
    ...thread(A, "undated", { lastAt: null }),
    ...thread(A, "zero", { lastAt: 0 }),
    ...thread(A, "archived", { inbox: false }),
    ...thread(B, "b-in1"),
    // Replies: 1 and 3 minutes recently, 30 minutes in the previous period; the rest never count.
    ...conversation(A, "r1", [["x@x.se", now - 2 * DAY], [OWN_A, now - 2 * DAY + MIN]]),
    ...conversation(A, "r2", [["x@x.se", now - 5 * DAY], [OWN_A, now - 5 * DAY + 73 * HOUR]]),
    ...conversation(A, "r3", [[OWN_A, now - DAY]]),
    ...conversation(A, "r4", [["x@x.se", now - 40 * DAY], ["ME@Own.SE", now - 40 * DAY + 30 * MIN]]),
    ...conversation(A, "r5", [
      ["x@x.se", now - 3 * DAY],
      ["y@x.se", now - 3 * DAY + HOUR],
      [OWN_A, now - 3 * DAY + HOUR + 3 * MIN],
    ]),
    ...conversation(A, "r6", [[OWN_A, now - 6 * DAY], ["x@x.se", now - 6 * DAY + MIN]]),
    ...conversation(A, "r7", [["x@x.se", now - 70 * DAY], [OWN_A, now - 70 * DAY + 10 * MIN]]),
    ...conversation(B, "r8", [["x@x.se", now - DAY], [OWN_B, now - DAY + 7 * MIN]]),
    ...volume,
  ]);
}

describe("activity statistics", () => {
  const host = useSqliteHost({ migrated: true });
  const log = captureConsole();

  const events: string[] = [];
  const onOptimistic = (e: Event) => events.push(`optimistic:${(e as CustomEvent<{ action: string }>).detail.action}`);
  const onChanged = () => events.push("changed");

  beforeEach(async () => {
    await getDb();
    events.length = 0;
    window.addEventListener("dariv-action-optimistic", onOptimistic);
    window.addEventListener("dariv-stats-changed", onChanged);
  });

  afterEach(() => {
    window.removeEventListener("dariv-action-optimistic", onOptimistic);
    window.removeEventListener("dariv-stats-changed", onChanged);
    vi.useRealTimers();
  });

  function storedActions(): Array<{ date: string; action_type: string; count: number }> {
    const db = host().openDirect();
    try {
      return db.prepare("SELECT date, action_type, count FROM daily_actions ORDER BY date, action_type").all() as Array<{
        date: string;
        action_type: string;
        count: number;
      }>;
    } finally {
      db.close();
    }
  }

  describe("incrementAction", () => {
    it("tells the footer before it writes, and that the figures changed after", async () => {
      const pending = incrementAction("archive");
      expect(events).toEqual(["optimistic:archive"]);
      expect(storedActions()).toEqual([]);
      await pending;
      expect(events).toEqual(["optimistic:archive", "changed"]);
      expect(storedActions()).toEqual([{ date: localKey(new Date()), action_type: "archive", count: 1 }]);
    });

    it("adds up the day's actions of every type, and starts again on a new day", async () => {
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(new Date(2026, 2, 15, 23, 59));
      await Promise.all([incrementAction("archive"), incrementAction("archive"), incrementAction("snooze")]);
      expect(await getActionsToday()).toBe(3);
      vi.setSystemTime(new Date(2026, 2, 16, 0, 1));
      expect(await getActionsToday()).toBe(0);
      await incrementAction("trash");
      expect(await getActionsToday()).toBe(1);
      expect(storedActions()).toEqual([
        { date: "2026-03-15", action_type: "archive", count: 2 },
        { date: "2026-03-15", action_type: "snooze", count: 1 },
        { date: "2026-03-16", action_type: "trash", count: 1 },
      ]);
    });

    it("never rejects: a failed write is logged and the figures are still announced", async () => {
      await exec("DROP TABLE daily_actions");
      await expect(incrementAction("trash")).resolves.toBeUndefined();
      expect(events).toEqual(["optimistic:trash", "changed"]);
      expect(log.lines.some((line) => line.startsWith("[stats] incrementAction write failed:"))).toBe(true);
      await expect(getActionsToday()).rejects.toThrow();
    });
  });

  it("counts the inbox, the replies and the incoming volume of one account or of all", async () => {
    await seedFooterFixture();
    expect(await getInboxCount(A)).toBe(2);
    expect(await getInboxCount()).toBe(3);
    expect(await getReplyTimeSLA(A)).toEqual({ avgMinutes: 2, avgMinutesPrev: 30, sampleCount: 2 });
    expect(await getReplyTimeSLA()).toEqual({ avgMinutes: 11 / 3, avgMinutesPrev: 30, sampleCount: 3 });
    await Promise.all([incrementAction("archive"), incrementAction("trash")]);
    expect(await getFooterStats(A)).toEqual({
      inboxRemaining: 2,
      actionsToday: 2,
      avgReplyMinutes: 2,
      avgReplyMinutesPrev: 30,
      replySampleCount: 2,
      // 45 / 30 = 1.5 and 31 / 30 ≈ 1.03, rounded.
      mailPerDay: 2,
      mailPerDayPrev: 1,
    });
    expect((await getFooterStats(B)).mailPerDay).toBe(0);
  });

  it("counts a reply exactly 72 hours after the mail, and none a moment later", async () => {
    const now = Date.now();
    await seed([
      account(A, OWN_A),
      ...conversation(A, "in-window", [["x@x.se", now - 4 * DAY], [OWN_A, now - 4 * DAY + REPLY_WINDOW_MS]]),
      ...conversation(A, "too-late", [["x@x.se", now - 5 * DAY], [OWN_A, now - 5 * DAY + REPLY_WINDOW_MS + 1]]),
    ]);
    expect(await getReplyTimeSLA(A)).toEqual({ avgMinutes: 72 * 60, avgMinutesPrev: 0, sampleCount: 1 });
  });

  it("has no figures for an account without mail", async () => {
    expect(await getFooterStats("nobody")).toEqual({
      inboxRemaining: 0,
      actionsToday: 0,
      avgReplyMinutes: 0,
      avgReplyMinutesPrev: 0,
      replySampleCount: 0,
      mailPerDay: 0,
      mailPerDayPrev: 0,
    });
  });

  describe("inbox zero", () => {
    function loggedDays(): Array<{ date: string; first_achieved_at: number }> {
      const db = host().openDirect();
      try {
        return db.prepare("SELECT date, first_achieved_at FROM inbox_zero_log ORDER BY date").all() as Array<{
          date: string;
          first_achieved_at: number;
        }>;
      } finally {
        db.close();
      }
    }

    it("keeps the first time of the day", async () => {
      vi.useFakeTimers({ toFake: ["Date"] });
      const morning = new Date(2026, 2, 15, 8, 0, 30);
      vi.setSystemTime(morning);
      await recordInboxZero();
      vi.setSystemTime(new Date(2026, 2, 15, 17, 0));
      await recordInboxZero();
      vi.setSystemTime(new Date(2026, 2, 16, 7, 0));
      await recordInboxZero();
      expect(loggedDays()).toEqual([
        { date: "2026-03-15", first_achieved_at: Math.floor(morning.getTime() / 1000) },
        { date: "2026-03-16", first_achieved_at: Math.floor(new Date(2026, 2, 16, 7, 0).getTime() / 1000) },
      ]);
    });

    it("records and reads nothing, and fails nothing, without its table", async () => {
      await recordInboxZero();
      await exec("DROP TABLE inbox_zero_log");
      await expect(recordInboxZero()).resolves.toBeUndefined();
      expect(await getInboxZeroStreak()).toEqual({ currentStreak: 0, bestStreak: 0 });
    });

    // Days as offsets from today → [current streak, best streak].
    const STREAKS: Array<[number[], [number, number]]> = [
      [[], [0, 0]],
      [[0, -1], [2, 2]],
      [[-1], [1, 1]],
      [[-2], [0, 1]],
      [[0, -1, -4], [2, 2]],
      [[-1, -2, -3, -7, -8], [3, 3]],
      [[0, -2, -3, -4], [1, 3]],
      [[1, 0, -1], [2, 3]],
    ];

    // The day after each zone's spring change: 24 hours before its first minutes is two days back.
    const ZONES: Array<[string, [number, number, number]]> = [
      ["Europe/Stockholm", [2026, 2, 30]],
      ["America/Los_Angeles", [2026, 2, 9]],
      ["Pacific/Auckland", [2026, 8, 28]],
    ];

    it.each(ZONES)("walks the local calendar in %s, at any hour", async (zone, dayAfterSpringChange) => {
      const savedZone = process.env.TZ;
      process.env.TZ = zone;
      try {
        vi.useFakeTimers({ toFake: ["Date"] });
        const [y, m, d] = dayAfterSpringChange;
        const nows = [
          new Date(2026, 5, 10, 0, 30),
          new Date(2026, 5, 10, 12, 0),
          new Date(2026, 5, 10, 23, 30),
          new Date(y, m, d, 0, 30),
          new Date(y, m, d, 23, 30),
        ];
        for (const now of nows) {
          vi.setSystemTime(now);
          for (const [offsets, [currentStreak, bestStreak]] of STREAKS) {
            await exec("DELETE FROM inbox_zero_log");
            if (offsets.length > 0) {
              await seed(
                offsets.map((offset) => ({
                  sql: "INSERT INTO inbox_zero_log (date, first_achieved_at) VALUES ($1, 1)",
                  params: [localKey(now, offset)],
                })),
              );
            }
            expect(await getInboxZeroStreak(), `${now.toString()} ${JSON.stringify(offsets)}`).toEqual({ currentStreak, bestStreak });
          }
        }
      } finally {
        if (savedZone === undefined) delete process.env.TZ;
        else process.env.TZ = savedZone;
      }
    });
  });
});

describe.each(MIGRATED_PEERS.filter(([name]) => name === "dariv-hostd"))("activity statistics through %s", (_name, make) => {
  useDbPeer(make);

  it("counts, reads and logs on the host's own SQLite", async () => {
    await seedFooterFixture();
    expect(await getInboxCount(A)).toBe(2);
    expect(await getInboxCount()).toBe(3);
    expect(await getReplyTimeSLA()).toEqual({ avgMinutes: 11 / 3, avgMinutesPrev: 30, sampleCount: 3 });
    await Promise.all([incrementAction("archive"), incrementAction("archive"), incrementAction("snooze")]);
    expect(await getFooterStats(A)).toEqual({
      inboxRemaining: 2,
      actionsToday: 3,
      avgReplyMinutes: 2,
      avgReplyMinutesPrev: 30,
      replySampleCount: 2,
      mailPerDay: 2,
      mailPerDayPrev: 1,
    });
    await recordInboxZero();
    await recordInboxZero();
    expect(await getInboxZeroStreak()).toEqual({ currentStreak: 1, bestStreak: 1 });
  });
});
