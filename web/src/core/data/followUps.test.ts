/**
 * Follow-up reminders and their job on a migrated database, with the notifier showing through a
 * recording notification service.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { NotificationRecorder } from "../../testing/notificationRecorder";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import { resetNotifierForTests } from "../notifications/notifier";
import {
  cancelFollowUpReminder,
  followUpClock,
  getPendingFollowUpForThread,
  getThreadsWithPendingFollowUp,
  listPendingFollowUpReminders,
  runFollowUpCheck,
  setFollowUpReminder,
} from "./followUps";

const host = useSqliteHost({ migrated: true });
captureConsole();
const NOW_S = 1_800_000_000;
let service: NotificationRecorder;
let syncDone = 0;
const onSyncDone = () => (syncDone += 1);

beforeEach(async () => {
  resetNotifierForTests();
  service = new NotificationRecorder(host());
  setBridgeForTests(service);
  followUpClock.replace({ now: () => NOW_S * 1000 });
  syncDone = 0;
  window.addEventListener("dariv-sync-done", onSyncDone);
  await batchExecute([
    { sql: "INSERT INTO accounts (id, email) VALUES ('acc', 'Me@Dariv.se'), ('acc2', 'me@other.se')", params: [] },
    { sql: "INSERT INTO threads (id, account_id, subject, last_message_at) VALUES ('t1', 'acc', 'Offert', 1000)", params: [] },
    { sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ('m1', 'acc', 't1', 'me@dariv.se', 1000)", params: [] },
  ]);
});

afterEach(() => {
  followUpClock.replace(null);
  resetNotifierForTests();
  window.removeEventListener("dariv-sync-done", onSyncDone);
});

const statusOf = async () => (await (await getDb()).select<{ status: string }>("SELECT status FROM follow_up_reminders", []))[0]?.status;

describe("a follow-up reminder falling due", () => {
  it.each([
    { what: "nobody wrote since", later: null, status: "triggered" },
    { what: "the account's own address wrote again (other case)", later: "ME@dariv.SE", status: "triggered" },
    { what: "someone else answered", later: "anna@x.se", status: "cancelled" },
    { what: "the user's other account answered", later: "me@other.se", status: "cancelled" },
  ])("$what → $status", async ({ later, status }) => {
    await setFollowUpReminder("acc", "t1", "m1", NOW_S - 1);
    if (later) {
      await batchExecute([{ sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ('m2', 'acc', 't1', $1, 2000)", params: [later] }]);
    }
    await runFollowUpCheck();
    expect(await statusOf()).toBe(status);
    const expected = status === "triggered" ? [{ title: "Påminnelse", body: "Offert", actionTypeId: "email" }] : [];
    expect(service.shown.map(({ title, body, actionTypeId }) => ({ title, body, actionTypeId }))).toEqual(expected);
    expect(syncDone).toBe(1);
  });

  it("fires when the marked message is gone, and leaves a reminder not yet due alone", async () => {
    await setFollowUpReminder("acc", "t1", "vanished", NOW_S);
    await batchExecute([
      { sql: "INSERT INTO threads (id, account_id, subject) VALUES ('t2', 'acc', 'Senare')", params: [] },
      { sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ('m9', 'acc', 't1', 'anna@x.se', 5000)", params: [] },
    ]);
    await setFollowUpReminder("acc", "t2", "x", NOW_S + 60);
    await runFollowUpCheck();
    const db = await getDb();
    expect(await db.select("SELECT thread_id, status FROM follow_up_reminders ORDER BY thread_id", [])).toEqual([
      { thread_id: "t1", status: "triggered" },
      { thread_id: "t2", status: "pending" },
    ]);
  });

  it("does nothing and fires no event without due reminders", async () => {
    await runFollowUpCheck();
    expect(syncDone).toBe(0);
  });
});

describe("setting and reading reminders", () => {
  it("keeps one row per thread with the second time, pending again", async () => {
    await setFollowUpReminder("acc", "t1", "m1", NOW_S - 10);
    await runFollowUpCheck();
    await setFollowUpReminder("acc", "t1", "m1", NOW_S + 3600);
    const rows = await (await getDb()).select("SELECT remind_at, status FROM follow_up_reminders", []);
    expect(rows).toEqual([{ remind_at: NOW_S + 3600, status: "pending" }]);
  });

  it("marks the thread's newest stored message when the message is not known yet", async () => {
    await batchExecute([{ sql: "INSERT INTO messages (id, account_id, thread_id, from_address, date) VALUES ('m2', 'acc', 't1', 'anna@x.se', 3000)", params: [] }]);
    await setFollowUpReminder("acc", "t1", null, NOW_S + 60);
    expect((await getPendingFollowUpForThread("acc", "t1"))?.message_id).toBe("m2");
    await expect(setFollowUpReminder("acc", "empty", null, NOW_S)).rejects.toThrow("Thread empty has no stored message to follow up");
  });

  it("lists pending reminders with their subjects, by thread ids, and cancels them", async () => {
    await setFollowUpReminder("acc", "t1", "m1", NOW_S + 60);
    expect(await listPendingFollowUpReminders()).toMatchObject([{ thread_id: "t1", subject: "Offert" }]);
    expect(await getThreadsWithPendingFollowUp("acc", ["t1", "t2"])).toEqual(new Set(["t1"]));
    expect(await getThreadsWithPendingFollowUp("acc", [])).toEqual(new Set());
    await cancelFollowUpReminder("acc", "t1");
    expect(await getPendingFollowUpForThread("acc", "t1")).toBeNull();
    expect(await statusOf()).toBe("cancelled");
  });
});
