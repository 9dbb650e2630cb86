/**
 * Tasks and meetings made from mail, and the way back to a source thread: the frame's hook over the
 * tasks mirror and the thread rows in a real SQLite file, with the cloud peer taking the tasks.
 */
import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { toastHub } from "../../core/toastHub";
import { connect } from "../../services/cloud/cloudSocket";
import { listLocalTasks, rowToTeamTask, writeTeamTask } from "../../services/cloud/teamTasks";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import type { CloudPeer } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { listThread } from "../../testing/threadRecords";
import type { V2Message } from "../reading/useThreadMessages";
import { meetingInvitees, meetingTimes, useFromMail, type FromMailInput } from "./fromMail";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();
let peer: CloudPeer;
const ME = "u-me";
const ACCOUNTS = [
  { id: "acc-1", email: "me@example.org" },
  { id: "acc-2", email: "other@example.org" },
];

beforeEach(async () => {
  peer = cloud();
  peer.serveTeamTasks();
  useCloudUserStore.setState({ user: { id: ME, email: "me@example.org" }, loading: false });
  toastHub.clear();
  delete window.__darivPendingTaskSelect;
  await connect();
});

const at = (h: number, m: number, day = 10) => new Date(2026, 5, day, h, m, 17, 345);

describe("a meeting's time", () => {
  it.each<{ now: Date; start: Date }>([
    { now: at(22, 40), start: at(9, 0, 11) },
    { now: at(23, 30), start: at(9, 0, 11) },
    { now: at(5, 10), start: at(9, 0) },
    { now: at(6, 10), start: at(7, 0) },
    { now: at(14, 5), start: at(15, 0) },
  ])("asked at $now starts at $start, for an hour", ({ now, start }) => {
    const s = new Date(start);
    s.setSeconds(0, 0);
    expect(meetingTimes(now)).toEqual({ start: s.getTime(), end: s.getTime() + 3_600_000 });
  });
});

const person = (email: string, name: string | null = null) => ({ email, name });

it("invites the sender, To and Cc once each, leaving out the account's own address in any case", () => {
  const message = {
    from: person("Kund@Firma.se", "Kim Kund"),
    to: [person("ME@example.org"), person("bo@firma.se")],
    cc: [person(" BO@firma.se "), person(""), person("ann@firma.se", "Ann")],
  };
  expect(meetingInvitees(message, "me@example.org")).toEqual([
    { name: "Kim Kund", email: "Kund@Firma.se" },
    { name: "bo@firma.se", email: "bo@firma.se" },
    { name: "Ann", email: "ann@firma.se" },
  ]);
});

function frame(over: Partial<FromMailInput> = {}) {
  const calls = {
    setSection: vi.fn(),
    switchAccount: vi.fn(),
    openExternalThread: vi.fn(),
    selectThread: vi.fn(),
    focusMessage: vi.fn(),
    setMeetingSeed: vi.fn(),
  };
  const input: FromMailInput = {
    activeThread: listThread("th-1", { accountId: "acc-1", subjectNormalized: "Offert" }),
    accountId: "acc-1",
    readingMessages: [],
    accounts: ACCOUNTS,
    ...calls,
    ...over,
  };
  const hook = renderHook((props: FromMailInput) => useFromMail(props), { initialProps: input });
  return { ...hook, calls, input };
}

const tasksOf = async (threadId: string) => (await listLocalTasks()).filter((t) => t.sourceThreadId === threadId);

describe("a task from the thread", () => {
  it("is made once for a quick double t, linked to the thread, and a later t opens it", async () => {
    const { result, calls } = frame();
    act(() => {
      result.current.createTaskFromThread();
      result.current.createTaskFromThread();
    });
    await waitFor(() => expect(toastHub.snapshot()).toHaveLength(1));
    const [task] = await tasksOf("th-1");
    expect(await tasksOf("th-1")).toHaveLength(1);
    expect(task).toMatchObject({ title: "Offert", sourceAccountId: "acc-1", sourceSubject: "Offert", creatorUserId: ME, assigneeUserId: ME, priority: "low", teamId: null });
    expect(toastHub.snapshot()[0]).toMatchObject({ kind: "success", title: "Task created, the thread is linked", body: "Offert" });
    await waitFor(() => expect(result.current.linkedTaskId).toBe(task?.id));

    const selects: string[] = [];
    const onSelect = (e: Event) => selects.push((e as CustomEvent<string>).detail);
    window.addEventListener("dariv-tasks-select", onSelect);
    act(() => result.current.createTaskFromThread());
    window.removeEventListener("dariv-tasks-select", onSelect);
    expect([selects, window.__darivPendingTaskSelect, calls.setSection.mock.calls]).toEqual([[task?.id], task?.id, [["tasks"]]]);
    expect(await tasksOf("th-1")).toHaveLength(1);
  });

  it("is made anew when the linked task is done", async () => {
    await writeTeamTask(rowToTeamTask({ id: "old", title: "Offert", priority: "low", done: 1, source_thread_id: "th-1" }), false);
    const { result } = frame();
    await waitFor(() => expect(result.current.linkedTaskId).toBeNull());
    act(() => result.current.createTaskFromThread());
    await waitFor(async () => expect((await tasksOf("th-1")).map((t) => t.done)).toEqual([true, false]));
  });

  it("follows the thread shown: a lookup for the thread before is dropped, and its task never shows for the next", async () => {
    await writeTeamTask(rowToTeamTask({ id: "linked-2", title: "B", priority: "low", source_thread_id: "th-2" }), false);
    const { result, rerender, input } = frame();
    rerender({ ...input, activeThread: listThread("th-2", { accountId: "acc-1" }) });
    await waitFor(() => expect(result.current.linkedTaskId).toBe("linked-2"));
    rerender({ ...input, activeThread: listThread("th-3", { accountId: "acc-1" }) });
    expect(result.current.linkedTaskId).toBeNull();
    rerender({ ...input, activeThread: listThread("th-2", { accountId: "acc-1" }) });
    await waitFor(() => expect(result.current.linkedTaskId).toBe("linked-2"));
    rerender({ ...input, activeThread: null });
    expect(result.current.linkedTaskId).toBeNull();
  });

  it.each<{ name: string; tasks: Array<Record<string, unknown>>; linked: string | null }>([
    { name: "the first open one in the mirror's order", tasks: [{ id: "z-first" }, { id: "a-second" }], linked: "z-first" },
    { name: "past done and deleted ones", tasks: [{ id: "done", done: 1 }, { id: "gone", deleted: true }, { id: "open" }], linked: "open" },
    { name: "none when every one is done", tasks: [{ id: "done", done: 1 }], linked: null },
    { name: "none of another thread's", tasks: [{ id: "other", source_thread_id: "th-9" }], linked: null },
  ])("is $name", async ({ tasks, linked }) => {
    for (const { deleted, ...row } of tasks) {
      await writeTeamTask(rowToTeamTask({ title: "T", priority: "low", source_thread_id: "th-1", ...row }), deleted === true);
    }
    const { result } = frame();
    // Settled: the lookup has answered (a null at first would pass at once).
    await waitFor(() => expect(result.current.linkedTaskId).toBe(linked));
    await new Promise((r) => setTimeout(r, 50));
    expect(result.current.linkedTaskId).toBe(linked);
  });
});

describe("a meeting from the thread", () => {
  it("seeds the editor with the newest message's people and the next hour", () => {
    vi.useFakeTimers({ toFake: ["Date"], now: at(14, 5) });
    try {
      const older = { from: person("old@firma.se"), to: [], date: 1 } as unknown as V2Message;
      const newest = { from: person("kund@firma.se", "Kim"), to: [person("me@example.org")], cc: [person("bo@firma.se")], date: 5 } as unknown as V2Message;
      const { result, calls } = frame({ readingMessages: [older, newest] });
      act(() => result.current.newMeetingFromThread());
      expect(calls.setMeetingSeed).toHaveBeenCalledWith({
        accountId: "acc-1",
        seed: {
          mode: "new",
          start: at(15, 0).setSeconds(0, 0),
          end: at(16, 0).setSeconds(0, 0),
          attendees: [
            { name: "Kim", email: "kund@firma.se" },
            { name: "bo@firma.se", email: "bo@firma.se" },
          ],
          sourceThreadId: "th-1",
        },
      });
      expect(debugLog.snapshot().at(-1)).toMatchObject({ kind: "action", label: "Nytt möte från mail", data: { attendees: 2 } });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the way back to a source thread", () => {
  it("refuses another user's mail with an info toast", () => {
    const { result, calls } = frame();
    act(() => result.current.openThreadFromSection("acc-stranger", "th-x"));
    expect(toastHub.snapshot()).toMatchObject([
      { kind: "info", title: "The source mail is not in your inbox", body: "The task was created from a mail belonging to another user, only that person can open it." },
    ]);
    expect(calls.setSection).not.toHaveBeenCalled();
  });

  it("switches to the thread's account and shows the thread whether or not a view lists it", async () => {
    const db = await getDb();
    await db.execute("INSERT INTO accounts (id, email, provider) VALUES ('acc-2', 'other@example.org', 'imap')", []);
    await db.execute("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ('th-9', 'acc-2', 'Från arkivet', 1000, 1)", []);
    const { result, calls } = frame();
    act(() => result.current.openThreadFromSection("acc-2", "th-9"));
    await waitFor(() => expect(calls.setSection).toHaveBeenCalledWith("mail"));
    expect(calls.switchAccount).toHaveBeenCalledWith("acc-2");
    expect(calls.openExternalThread.mock.calls[0]?.[0]).toMatchObject({ id: "th-9", accountId: "acc-2", subjectNormalized: "Från arkivet" });
    expect(calls.focusMessage).toHaveBeenCalledWith(null);

    act(() => result.current.openThreadFromSection("acc-1", "gone"));
    await waitFor(() => expect(calls.selectThread).toHaveBeenCalledWith("gone"));
    expect(calls.switchAccount).toHaveBeenCalledTimes(1);
  });
});
