/**
 * The notifier against a recording notification service over the real database stand-in: what is
 * shown, how mails are batched, and which thread an action acts on.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb, prewarmForTests } from "../db/database";
import { setBridgeForTests } from "../../host";
import { NotificationRecorder } from "../../testing/notificationRecorder";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { setSetting } from "../settings/settings";
import {
  initNotifications,
  notifyCalendarReminder,
  notifyFollowUpReminder,
  queueNewEmailNotification,
  resetNotifierForTests,
  setNotificationActionHandlers,
  shouldNotifyNewMail,
  type NotificationContext,
} from "./notifier";

const host = useSqliteHost({ migrated: true });
const log = captureConsole();
let service: NotificationRecorder;
let acted: Array<[string, NotificationContext]>;

beforeEach(async () => {
  // The database opens, and its cache prewarm runs, under real timers: the stand-in host answers on
  // a timer, and a prewarm query begun under a case's fake timers after its last advance would
  // never be answered.
  await getDb();
  await prewarmForTests();
  resetNotifierForTests();
  service = new NotificationRecorder(host());
  setBridgeForTests(service);
  acted = [];
  setNotificationActionHandlers({
    reply: (c) => void acted.push(["reply", c]),
    archive: (c) => Promise.resolve(void acted.push(["archive", c])),
    open: (c) => void acted.push(["open", c]),
  });
});

afterEach(() => {
  resetNotifierForTests();
  vi.useRealTimers();
});

const shown = () => service.shown.map(({ title, body, actionTypeId }) => ({ title, body, actionTypeId }));

async function mails(list: Array<[from: string, subject: string, threadId: string]>, gapMs = 500): Promise<void> {
  for (const [from, subject, threadId] of list) {
    queueNewEmailNotification(from, subject, threadId, "acc", `${threadId}@x.se`);
    await vi.advanceTimersByTimeAsync(gapMs);
  }
}

describe("new-mail notifications", () => {
  it("makes one notification of three mails within two seconds, and one of a fourth three seconds later", async () => {
    await initNotifications();
    vi.useFakeTimers();
    await mails([
      ["Anna", "Ett", "t1"],
      ["Bo", "Två", "t2"],
      ["Cy", "Tre", "t3"],
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    await vi.advanceTimersByTimeAsync(1000);
    await mails([["Dan", "Fyra", "t4"]], 2000);
    expect(shown()).toEqual([
      { title: "3 nya mail", body: "från Anna m.fl.", actionTypeId: "email" },
      { title: "Dan", body: "Fyra", actionTypeId: "email" },
    ]);
    expect(log.lines).toContain("[notifications] Sent OS notification (3 mail)");
  });

  it.each([
    { what: "an empty sender and subject", from: "", subject: "", threadId: "t1", title: "Nytt mail", body: "(inget ämne)" },
    { what: "a mail without a thread", from: "Anna", subject: "Hej", threadId: "", title: "Anna", body: "Hej" },
  ])("names $what plainly", async ({ from, subject, threadId, title, body }) => {
    vi.useFakeTimers();
    queueNewEmailNotification(from, subject, threadId, "acc", "");
    await vi.advanceTimersByTimeAsync(2000);
    expect(shown()).toEqual([{ title, body, actionTypeId: "email" }]);
  });

  it("says only how many when the batch's first mail has no thread", async () => {
    vi.useFakeTimers();
    queueNewEmailNotification("Anna", "Ett", "", "acc", "");
    queueNewEmailNotification("Bo", "Två", "t2", "acc", "bo@x.se");
    await vi.advanceTimersByTimeAsync(2000);
    expect(shown()).toEqual([{ title: "2 nya mail", body: "från Bo m.fl.", actionTypeId: "email" }]);
  });
});

describe("actions on a notification", () => {
  it("registers Svara and Arkivera and acts on the notification's own thread, also after later ones", async () => {
    await initNotifications();
    expect(service.registeredTypes).toEqual([
      { id: "default", actions: [] },
      { id: "email", actions: [{ id: "reply", title: "Svara" }, { id: "archive", title: "Arkivera" }] },
    ]);
    vi.useFakeTimers();
    await mails([["Anna", "Budget", "t1"], ["Bo", "Lunch", "t2"]], 100);
    await vi.advanceTimersByTimeAsync(2000);
    notifyFollowUpReminder("Offert", "t9", "acc");
    const [batch, reminder] = service.shown;
    service.click(batch!, "archive");
    service.click(batch!, "reply");
    service.click(reminder!, "default");
    await vi.advanceTimersByTimeAsync(0);
    expect(acted.map(([what, c]) => [what, c.threadId])).toEqual([
      ["archive", "t1"],
      ["reply", "t1"],
      ["open", "t9"],
    ]);
    expect(acted[1]![1]).toMatchObject({ accountId: "acc", fromAddress: "t1@x.se", subject: "Budget", from: "Anna" });
    // Reply and open each bring the main window forward; archive leaves it where it is.
    expect([...service.windowCalls].sort()).toEqual(["set_focus main", "set_focus main", "show main", "show main"]);
  });

  it("logs a failed archive and still brings nothing forward", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    setNotificationActionHandlers({ reply: () => undefined, open: () => undefined, archive: () => Promise.reject(new Error("offline")) });
    await initNotifications();
    notifyFollowUpReminder("Offert", "t9", "acc");
    service.click(service.shown[0]!, "archive");
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("[notifications] Archive from notification failed:", expect.any(Error)));
    expect(service.windowCalls).toEqual([]);
  });

  it("forgets the thread of a notification more than 50 notifications old", async () => {
    await initNotifications();
    for (let i = 0; i < 51; i += 1) notifyFollowUpReminder(`S${i}`, `t${i}`, "acc");
    service.click(service.shown[0]!, "reply");
    service.click(service.shown[1]!, "reply");
    await vi.waitFor(() => expect(acted).toHaveLength(1));
    expect(acted[0]![1].threadId).toBe("t1");
  });
});

describe("when notifications may not be shown", () => {
  it("warns once and shows nothing when permission is refused", async () => {
    service.granted = false;
    await initNotifications();
    notifyFollowUpReminder("Offert", "t1", "acc");
    notifyCalendarReminder("Möte", "Börjar nu");
    expect(service.shown).toEqual([]);
    expect(log.lines).toContain("[notifications] Permission denied — OS notifications disabled. In-app toasts will still work.");
  });

  it("shows nothing when the setting is off", async () => {
    await setSetting("notifications_enabled", "false");
    await initNotifications();
    notifyCalendarReminder("Möte", "Börjar nu");
    expect(service.shown).toEqual([]);
  });

  it("shows plain notifications on a server without action buttons", async () => {
    service.hasActions = false;
    await initNotifications();
    notifyFollowUpReminder("Offert", "t1", "acc");
    notifyCalendarReminder("Möte", "Börjar nu");
    await vi.waitFor(() => expect(service.shown).toHaveLength(2));
    expect(shown()).toEqual([
      { title: "Påminnelse", body: "Offert", actionTypeId: undefined },
      { title: "Möte", body: "Börjar nu", actionTypeId: undefined },
    ]);
    expect(log.lines).toContain("[notifications] Action handlers not available on this platform");
  });
});

describe("which new mail deserves a notification", () => {
  const primary = new Set(["Primary"]);
  it.each([
    { what: "smart notifications off", smart: false, vips: [], category: "Promotions", from: "x@y.se", notify: true },
    { what: "a VIP in any case", smart: true, vips: ["boss@x.se"], category: "Promotions", from: " Boss@X.se ", notify: true },
    { what: "Promotions under {Primary}", smart: true, vips: [], category: "Promotions", from: "x@y.se", notify: false },
    { what: "no category under {Primary}", smart: true, vips: [], category: undefined, from: "x@y.se", notify: true },
  ])("$what → $notify", ({ smart, vips, category, from, notify }) => {
    expect(shouldNotifyNewMail(smart, primary, new Set(vips), category, from)).toBe(notify);
  });
});
