/**
 * Team tasks on a real SQLite file, talking over a real WebSocket to the in-process cloud peer.
 * Going offline is the peer refusing sessions; a connection lost mid-request is the peer closing
 * the session while it holds the request.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as WsClient } from "ws";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useCloudPeer, type CloudPeer, type PeerFrame } from "../../testing/cloudPeer";
import { connect, resetCloudSocketForTests, type CloudSocketConstructor } from "./cloudSocket";
import {
  addTaskComment,
  cachedTeams,
  deleteTask,
  deleteTaskComment,
  editTaskComment,
  getLocalTask,
  hydrateTasks,
  initTasksSync,
  listLocalTasks,
  newTaskId,
  pendingCommentsFor,
  postTaskComment,
  resetTeamTasksForTests,
  resolveAssignee,
  rowToTeamTask,
  setTaskDone,
  setTeamTasksUserReader,
  taskActivity,
  taskCcAdd,
  taskCcRemove,
  taskComments,
  teamCreate,
  teamDelete,
  teamInvite,
  teamInviteRemind,
  teamLeave,
  teamList,
  teamMembers,
  teamRemoveMember,
  teamRename,
  toWireTask,
  upsertTask,
  writeTeamTask,
  type TaskOutboxEntry,
  type TeamTask,
} from "./teamTasks";

useSqliteHost({ migrated: true });
const log = captureConsole();
const cloud = useCloudPeer();

let peer: CloudPeer;
let changes = 0;
const onChanged = () => (changes += 1);

beforeEach(() => {
  peer = cloud();
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  resetTeamTasksForTests();
  // Every "connected" ends in a hydrate; tests that care about its answer install their own.
  peer.handle("task_list", () => ({ type: "task_list", tasks: [] }));
  changes = 0;
  window.addEventListener("dariv-tasks-changed", onChanged);
});

afterEach(async () => {
  vi.useRealTimers();
  window.removeEventListener("dariv-tasks-changed", onChanged);
  // Held requests fail "Disconnected" here, so every send started in the test settles.
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  await backgroundSettledForTests();
  resetTeamTasksForTests();
  setTeamTasksUserReader(() => null);
});

function task(over: Partial<TeamTask> = {}): TeamTask {
  return rowToTeamTask({ id: newTaskId(), title: "Task", priority: "med", ...over });
}

const outbox = () => JSON.parse(localStorage.getItem("dariv_tasks_outbox") ?? "[]") as TaskOutboxEntry[];
const requestsOf = (type: string) => peer.requests.filter((r) => r.type === type);

async function rawRow(id: string): Promise<Record<string, unknown> | undefined> {
  const db = await getDb();
  return (await db.select<Record<string, unknown>>("SELECT * FROM dariv_tasks WHERE id = $1", [id]))[0];
}

async function meta(key: string): Promise<string | null> {
  const db = await getDb();
  return (await db.select<{ value: string }>("SELECT value FROM dariv_task_meta WHERE key = $1", [key]))[0]?.value ?? null;
}

/** Takes the service out of reach with `count` requests of `type` still unanswered. */
async function loseConnectionHolding(type: string, count: number): Promise<void> {
  await peer.until(() => requestsOf(type).length >= count);
  peer.refuseSessions = true;
  peer.closeSessions();
}

/** Connects once the service is back. */
const reconnect = () => peer.reopen(connect);

const changedOnce = () =>
  new Promise<void>((resolve) => window.addEventListener("dariv-tasks-changed", () => resolve(), { once: true }));

const serviceTask = (id: string, updatedAt: string, over: PeerFrame = {}): PeerFrame => ({
  id,
  title: `service ${id}`,
  priority: "low",
  updated_at: updatedAt,
  deleted: 0,
  ...over,
});

describe("team tasks", () => {
  it.each<[string, () => Promise<void>]>([
    [
      "a weekly task due 2 March 2026 rolls forward when completed, and its last occurrence ends done",
      async () => {
        peer.serveTeamTasks();
        await connect();
        const stored = task({
          title: "Weekly report",
          due_date: "2026-03-02",
          recurring: "FREQ=WEEKLY;BYDAY=MO;COUNT=2",
          subtasks_json: JSON.stringify([
            { id: "s1", title: "Gather", done: true },
            { id: "s2", title: "Write", done: false, assignee_user_id: "u2", due_date: "2026-03-01" },
          ]),
        } as never);
        await writeTeamTask(stored, false);

        await setTaskDone(stored.id, true);
        const rolled = await getLocalTask(stored.id);
        expect(rolled).toMatchObject({ done: false, doneAt: null, dueDate: "2026-03-09", recurring: "FREQ=WEEKLY;BYDAY=MO;COUNT=1" });
        expect(rolled?.subtasks).toEqual([
          { id: "s1", title: "Gather", done: false, assigneeUserId: null, dueDate: null },
          { id: "s2", title: "Write", done: false, assigneeUserId: "u2", dueDate: "2026-03-01" },
        ]);
        await backgroundSettledForTests();
        expect(peer.teamTasks.get(stored.id)).toMatchObject({ done: false, due_date: "2026-03-09", recurring: "FREQ=WEEKLY;BYDAY=MO;COUNT=1" });

        await setTaskDone(stored.id, true);
        const last = await getLocalTask(stored.id);
        expect(last).toMatchObject({ done: true, dueDate: "2026-03-09", recurring: "FREQ=WEEKLY;BYDAY=MO;COUNT=1" });
        expect(last?.doneAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
        await backgroundSettledForTests();
        expect(peer.teamTasks.get(stored.id)).toMatchObject({ done: true });
        expect(outbox()).toEqual([]);
      },
    ],
    [
      "deleting an id without a live row still tells the views and the service",
      async () => {
        peer.serveTeamTasks();
        await connect();
        await deleteTask("0123456789abcdef0123456789abcdef");
        expect(changes).toBe(1);
        await backgroundSettledForTests();
        expect(requestsOf("task_delete").map((r) => r.task_id)).toEqual(["0123456789abcdef0123456789abcdef"]);
        expect(await rawRow("0123456789abcdef0123456789abcdef")).toBeUndefined();
      },
    ],
    [
      "three offline edits wait as one upsert, with a delete behind it, and drain in order on reconnecting",
      async () => {
        initTasksSync();
        peer.refuseSessions = true;
        const draft = task({ title: "v1" });
        await upsertTask(draft);
        await upsertTask({ ...draft, title: "v2" });
        await upsertTask({ ...draft, title: "v3" });
        expect((await getLocalTask(draft.id))?.title).toBe("v3");
        expect(changes).toBe(3);
        await deleteTask(draft.id);
        expect((await rawRow(draft.id))?.deleted).toBe(1);
        expect(await listLocalTasks()).toEqual([]);
        await backgroundSettledForTests();
        expect(outbox()).toEqual([
          { kind: "upsert", task: expect.objectContaining({ id: draft.id, title: "v3" }) },
          { kind: "delete", taskId: draft.id },
        ]);
        expect(peer.requests).toEqual([]);

        peer.serveTeamTasks();
        await reconnect();
        await peer.until(() => requestsOf("task_list").length === 1);
        await backgroundSettledForTests();
        expect(peer.requests.map((r) => r.type)).toEqual(["task_upsert", "task_delete", "task_list"]);
        expect((peer.requests[0] as { task: { title: string } }).task.title).toBe("v3");
        expect(outbox()).toEqual([]);
        expect(peer.teamTasks.get(draft.id)).toMatchObject({ deleted: true });
      },
    ],
    [
      "a send cut off by a lost connection waits in the outbox",
      async () => {
        await connect();
        const draft = task({ title: "in flight" });
        await upsertTask(draft);
        await loseConnectionHolding("task_upsert", 1);
        await backgroundSettledForTests();
        expect(outbox()).toEqual([{ kind: "upsert", task: expect.objectContaining({ id: draft.id, title: "in flight" }) }]);
        expect((await getLocalTask(draft.id))?.title).toBe("in flight");
      },
    ],
    [
      "a failing entry holds back those behind it, and the hydrate of that connection is skipped",
      async () => {
        initTasksSync();
        const first = task({ title: "refused" });
        const second = task({ title: "behind" });
        localStorage.setItem(
          "dariv_tasks_outbox",
          JSON.stringify([
            { kind: "upsert", task: { ...first, id: first.id, title: "refused" } },
            { kind: "delete", taskId: second.id },
          ]),
        );
        peer.handle("task_upsert", () => ({ type: "error", message: "forbidden" }));
        await connect();
        await peer.until(() => requestsOf("task_upsert").length === 1);
        await backgroundSettledForTests();
        expect(requestsOf("task_delete")).toEqual([]);
        expect(requestsOf("task_list")).toEqual([]);
        expect(outbox().map((e) => e.kind)).toEqual(["upsert", "delete"]);
      },
    ],
    [
      "a change sent while an older upsert of its task waits removes that upsert, and a change during a drain goes out behind it",
      async () => {
        initTasksSync();
        const blocked = task({ title: "blocked" });
        const stale = task({ title: "stale" });
        const later = task({ title: "later" });
        localStorage.setItem(
          "dariv_tasks_outbox",
          JSON.stringify([
            { kind: "upsert", task: toWireTask(blocked) },
            { kind: "upsert", task: toWireTask(stale) },
          ]),
        );
        await writeTeamTask(stale, false);
        peer.handle("task_upsert", ({ frame }) => ((frame.task as { id: string }).id === blocked.id ? null : { type: "task_saved" }));
        await connect();
        const held = await peer.nextRequest("task_upsert");
        await upsertTask({ ...later, title: "made during the drain" });
        held.fail("forbidden");
        await backgroundSettledForTests();
        // The drain stopped at the refused entry; the change made meanwhile went out after it.
        expect(requestsOf("task_upsert").map((r) => (r.task as { title: string }).title)).toEqual(["blocked", "made during the drain"]);
        expect(outbox().map((e) => e.kind === "upsert" && e.task.title)).toEqual(["blocked", "stale"]);

        await upsertTask({ ...stale, title: "fresh" });
        await backgroundSettledForTests();
        expect(outbox().map((e) => e.kind === "upsert" && e.task.title)).toEqual(["blocked"]);
        expect(requestsOf("task_upsert").map((r) => (r.task as { title: string }).title).at(-1)).toBe("fresh");
      },
    ],
    [
      "a hydrate keeps a newer live local copy, moves the cursor only over what it wrote, and asks from there next time",
      async () => {
        const local = task({ title: "edited here", updated_at: "2026-03-05T10:00:00.000Z" } as never);
        await writeTeamTask(local, false);
        const seen: string[] = [];
        peer.handle("task_list", ({ frame }) => {
          seen.push(String(frame.since));
          return {
            type: "task_list",
            tasks: [
              serviceTask(local.id, "2026-03-04T09:00:00.000Z", { title: "older on the service" }),
              serviceTask("b".repeat(32), "2026-03-03T08:00:00.000Z", { cc: [{ user_id: "u7", email: "u7@x.se", display_name: "Ulla" }, { email: "no id" }] }),
              serviceTask("c".repeat(32), "2026-03-02T08:00:00.000Z"),
            ],
          };
        });
        await hydrateTasks();
        expect((await getLocalTask(local.id))?.title).toBe("edited here");
        expect(await getLocalTask("b".repeat(32))).toMatchObject({
          title: "service bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
          cc: [{ userId: "u7", email: "u7@x.se", displayName: "Ulla" }],
        });
        expect(await meta("since")).toBe("2026-03-03T08:00:00.000Z");
        expect(changes).toBe(1);
        await hydrateTasks();
        expect(seen).toEqual(["", "2026-03-03T08:00:00.000Z"]);
      },
    ],
    [
      "a copy the service reports deleted becomes a tombstone, even over a newer local copy",
      async () => {
        const local = task({ title: "still open here", updated_at: "2026-03-09T00:00:00.000Z" } as never);
        await writeTeamTask(local, false);
        peer.handle("task_list", () => ({ type: "task_list", tasks: [serviceTask(local.id, "2026-03-01T00:00:00.000Z", { deleted: 1 })] }));
        await hydrateTasks();
        expect((await rawRow(local.id))?.deleted).toBe(1);
        expect(await getLocalTask(local.id)).toBeNull();
        expect(await listLocalTasks()).toEqual([]);
        expect(await meta("since")).toBe("2026-03-01T00:00:00.000Z");
      },
    ],
    [
      "an answer that is no task list changes nothing",
      async () => {
        await writeTeamTask(task({ id: "d".repeat(32) } as never), false);
        peer.handle("task_list", () => ({ type: "task_list", tasks: "none" }));
        await hydrateTasks();
        expect(await meta("since")).toBeNull();
        expect(changes).toBe(0);
        expect(await listLocalTasks()).toHaveLength(1);
      },
    ],
    [
      "team_changed after leaving a team prunes its tasks that are not mine; an unexpected team_list answer prunes nothing",
      async () => {
        setTeamTasksUserReader(() => "me");
        initTasksSync();
        const rows: Array<[string, Record<string, string | null>]> = [
          ["foreign", { team_id: "left", creator_user_id: "other", assignee_user_id: null }],
          ["foreign, assigned elsewhere", { team_id: "left", creator_user_id: "other", assignee_user_id: "someone" }],
          ["created by me", { team_id: "left", creator_user_id: "me", assignee_user_id: null }],
          ["assigned to me", { team_id: "left", creator_user_id: "other", assignee_user_id: "me" }],
          ["personal", { team_id: null, creator_user_id: "other", assignee_user_id: null }],
          ["of a kept team", { team_id: "kept", creator_user_id: "other", assignee_user_id: null }],
          ["without a creator", { team_id: "left", creator_user_id: null, assignee_user_id: null }],
        ];
        for (const [title, fields] of rows) await writeTeamTask(task({ title, ...fields } as never), false);
        const titles = async () => (await listLocalTasks()).map((t) => t.title).sort();
        const everything = rows.map(([title]) => title).sort();
        await connect();

        peer.handle("team_list", () => ({ type: "team_saved", team: { id: "x" } }));
        let done = changedOnce();
        peer.push({ type: "team_changed" });
        await done;
        expect(await titles()).toEqual(everything);
        expect(await cachedTeams()).toEqual([]);

        peer.handle("team_list", () => ({ type: "team_list", teams: [{ id: "kept", name: "Kept", owner_user_id: "boss", role: "member" }] }));
        done = changedOnce();
        peer.push({ type: "team_changed" });
        await done;
        expect(await titles()).toEqual(everything.filter((t) => !t.startsWith("foreign")));
        expect(await cachedTeams()).toEqual([{ id: "kept", name: "Kept", ownerUserId: "boss", role: "member" }]);
      },
    ],
    [
      "task_access_lost removes the row entirely, tombstone or not",
      async () => {
        initTasksSync();
        const gone = task();
        await writeTeamTask(gone, true);
        await connect();
        const done = changedOnce();
        peer.push({ type: "task_access_lost" });
        peer.push({ type: "task_access_lost", task_id: gone.id });
        await done;
        expect(await rawRow(gone.id)).toBeUndefined();
      },
    ],
    [
      "teamDelete reports the open tasks that keep a team",
      async () => {
        peer.handle("team_delete", ({ frame }) =>
          frame.team_id === "busy" ? { type: "error", message: "open_tasks", count: 4 } : frame.team_id === "odd" ? { type: "error", message: "open_tasks" } : { type: "team_deleted" },
        );
        expect(await teamDelete("busy")).toEqual({ status: "open_tasks", count: 4 });
        expect(await teamDelete("odd")).toEqual({ status: "open_tasks", count: 0 });
        expect(await teamDelete("idle")).toEqual({ status: "deleted" });
      },
    ],
    [
      "teamInvite passes the service's refusal on and calls an unreachable service offline",
      async () => {
        peer.handle("team_invite", ({ frame }) =>
          frame.email === "in@x.se"
            ? { type: "error", message: "already_member" }
            : frame.email === "new@x.se"
              ? { type: "team_invited", status: "invited" }
              : { type: "team_invited", status: "linked", member: { user_id: "u9", role: "owner", email: "u9@x.se", display_name: "Nils" } },
        );
        expect(await teamInvite("t", "in@x.se")).toEqual({ status: "error", message: "already_member" });
        expect(await teamInvite("t", "new@x.se")).toEqual({ status: "invited", email: "new@x.se" });
        expect(await teamInvite("t", "known@x.se")).toEqual({ status: "linked", member: { userId: "u9", role: "member", email: "u9@x.se", displayName: "Nils" } });

        peer.refuseSessions = true;
        peer.closeSessions();
        await peer.until(() => peer.sessions.every((s) => !s.open));
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
        const offline = teamInvite("t", "late@x.se");
        await vi.advanceTimersByTimeAsync(6_500);
        expect(await offline).toEqual({ status: "error", message: "offline" });
      },
    ],
    [
      "a comment posted offline waits, and goes out with the same id after reconnecting",
      async () => {
        initTasksSync();
        peer.refuseSessions = true;
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
        const posting = postTaskComment("t1", "On my way", "me");
        await vi.advanceTimersByTimeAsync(6_500);
        expect(await posting).toBe("pending");
        vi.useRealTimers();
        const [pending] = pendingCommentsFor("t1");
        expect(pending).toMatchObject({ taskId: "t1", body: "On my way", authorUserId: "me" });
        expect(pendingCommentsFor("t2")).toEqual([]);
        expect(requestsOf("task_comment_add")).toEqual([]);

        peer.handle("task_comment_add", () => ({ type: "task_comment_saved" }));
        const flushed = changedOnce();
        await reconnect();
        await flushed;
        await backgroundSettledForTests();
        expect(requestsOf("task_comment_add")).toEqual([expect.objectContaining({ task_id: "t1", body: "On my way", id: pending?.id })]);
        expect(pendingCommentsFor("t1")).toEqual([]);
      },
    ],
    [
      "a comment the service refuses leaves the outbox",
      async () => {
        peer.handle("task_comment_add", ({ frame }) => (frame.body === "spam" ? { type: "error", message: "forbidden" } : { type: "task_comment_rejected" }));
        expect(await postTaskComment("t1", "spam", "me")).toBe("rejected");
        expect(await postTaskComment("t1", "odd answer", "me")).toBe("rejected");
        expect(pendingCommentsFor("t1")).toEqual([]);
      },
    ],
  ])("%s", async (_, run) => {
    await run();
    expect(log.lines.filter((l) => l.includes("hydrate failed"))).toEqual([]);
  });
});

describe("the records of a team task", () => {
  const full: TeamTask = {
    id: "f".repeat(32),
    teamId: "team",
    creatorUserId: "u1",
    assigneeUserId: "u2",
    title: "Ship it",
    notes: "Before Friday",
    dueDate: "2026-03-06",
    dueTime: "15:30",
    priority: "high",
    tags: ["release", "q1"],
    done: true,
    doneAt: "2026-03-05T12:00:00.000Z",
    doneByUserId: "u2",
    recurring: "FREQ=WEEKLY;BYDAY=FR",
    sourceAccountId: "acc",
    sourceThreadId: "thread",
    sourceSubject: "Re: release",
    subtasks: [
      { id: "s1", title: "Tag", done: true, assigneeUserId: "u2", dueDate: "2026-03-05" },
      { id: "s2", title: "Announce", done: false, assigneeUserId: null, dueDate: null },
    ],
    position: 2.5,
    createdAt: "2026-03-01T08:00:00.000Z",
    updatedAt: "2026-03-05T12:00:00.000Z",
    attachmentCount: 3,
    assigneeEmail: "u2@x.se",
    assigneeName: "Ulf",
    creatorEmail: "u1@x.se",
    creatorName: "Una",
    cc: [{ userId: "u3", email: "u3@x.se", displayName: null }],
  };

  it("is written to every column and read back unchanged", async () => {
    await writeTeamTask(full, false);
    expect(await getLocalTask(full.id)).toEqual(full);
    expect(await rawRow(full.id)).toMatchObject({
      done: 1,
      deleted: 0,
      tags_json: '["release","q1"]',
      subtasks_json: JSON.stringify([
        { id: "s1", title: "Tag", done: true, assignee_user_id: "u2", due_date: "2026-03-05" },
        { id: "s2", title: "Announce", done: false, assignee_user_id: null, due_date: null },
      ]),
      cc_json: JSON.stringify([{ user_id: "u3", email: "u3@x.se", display_name: null }]),
    });
    await writeTeamTask({ ...full, title: "Renamed", cc: [] }, true);
    expect(await rawRow(full.id)).toMatchObject({ title: "Renamed", deleted: 1, cc_json: "[]" });
  });

  it("sends only what the service does not set itself", () => {
    expect(toWireTask(full)).toEqual({
      id: full.id,
      team_id: "team",
      assignee_user_id: "u2",
      title: "Ship it",
      notes: "Before Friday",
      due_date: "2026-03-06",
      due_time: "15:30",
      priority: "high",
      tags_json: '["release","q1"]',
      done: true,
      recurring: "FREQ=WEEKLY;BYDAY=FR",
      source_account_id: "acc",
      source_thread_id: "thread",
      source_subject: "Re: release",
      subtasks_json: JSON.stringify([
        { id: "s1", title: "Tag", done: true, assignee_user_id: "u2", due_date: "2026-03-05" },
        { id: "s2", title: "Announce", done: false, assignee_user_id: null, due_date: null },
      ]),
      position: 2.5,
    });
  });

  it.each<[string, Record<string, unknown>, Partial<TeamTask>]>([
    ["an empty text as none", { notes: "", due_date: "", team_id: "" }, { notes: null, dueDate: null, teamId: null }],
    ["no title as the empty text", { title: undefined }, { title: "" }],
    ["an unknown priority as low", { priority: "urgent" }, { priority: "low" }],
    ["med kept", { priority: "med" }, { priority: "med" }],
    ["tags that are not texts dropped", { tags_json: '["a",1,null,"b"]' }, { tags: ["a", "b"] }],
    ["unreadable tags as none", { tags_json: "[oops" }, { tags: [] }],
    ["done given as true", { done: true }, { done: true }],
    ["done given as 0", { done: 0 }, { done: false }],
    [
      "subtasks without a text id or title dropped, either spelling of their fields read",
      { subtasks_json: JSON.stringify([{ id: "a", title: "A", done: 1, assigneeUserId: "u", dueDate: "2026-01-01" }, { id: 2, title: "B" }, { id: "c" }]) },
      { subtasks: [{ id: "a", title: "A", done: true, assigneeUserId: "u", dueDate: "2026-01-01" }] },
    ],
    ["unreadable subtasks as none", { subtasks_json: "{" }, { subtasks: [] }],
    ["a position that is no number as none", { position: "3" }, { position: null }],
    ["no attachment count as 0", { attachment_count: null }, { attachmentCount: 0 }],
    [
      "followers from the service's list before the column",
      { cc: [{ user_id: "u1", email: "a@x.se", display_name: "A" }, { email: "no id" }], cc_json: '[{"user_id":"old"}]' },
      { cc: [{ userId: "u1", email: "a@x.se", displayName: "A" }] },
    ],
    ["followers from the column", { cc_json: '[{"user_id":"u5"}]' }, { cc: [{ userId: "u5", email: null, displayName: null }] }],
  ])("reads %s", (_, fields, expected) => {
    expect(rowToTeamTask({ id: "x", title: "T", ...fields })).toMatchObject(expected);
  });
});

describe("the request operations", () => {
  const member = { user_id: "u4", email: "u4@x.se", display_name: "Ola" };
  it.each<[string, string, PeerFrame, () => Promise<unknown>, unknown, PeerFrame]>([
    ["teamList", "team_list", { type: "team_list", teams: [{ id: "t1", name: "Ops", owner_user_id: "u1", role: "owner" }, { id: "t2", name: "Dev", role: "admin" }] }, () => teamList(), [{ id: "t1", name: "Ops", ownerUserId: "u1", role: "owner" }, { id: "t2", name: "Dev", ownerUserId: null, role: "member" }], {}],
    ["teamList, another answer", "team_list", { type: "teams" }, () => teamList(), [], {}],
    ["teamCreate", "team_create", { type: "team_saved", team: { id: "t3", name: "New", owner_user_id: "me", role: "member" } }, () => teamCreate("New"), { id: "t3", name: "New", ownerUserId: "me", role: "owner" }, { name: "New" }],
    ["teamCreate, another answer", "team_create", { type: "team_renamed" }, () => teamCreate("New"), null, { name: "New" }],
    ["teamRename", "team_rename", { type: "team_renamed" }, () => teamRename("t1", "Ops 2"), true, { team_id: "t1", name: "Ops 2" }],
    ["teamMembers", "team_members", { type: "team_members", members: [member, { user_id: "u5", role: "owner" }] }, () => teamMembers("t1"), [{ userId: "u4", role: "member", email: "u4@x.se", displayName: "Ola" }, { userId: "u5", role: "owner", email: null, displayName: null }], { team_id: "t1" }],
    ["teamMembers, another answer", "team_members", { type: "team_saved" }, () => teamMembers("t1"), [], { team_id: "t1" }],
    ["teamInviteRemind", "team_invite_remind", { type: "team_invite_reminded" }, () => teamInviteRemind("t1", "a@x.se"), true, { team_id: "t1", email: "a@x.se" }],
    ["teamInviteRemind, refused", "team_invite_remind", { type: "error", message: "forbidden" }, () => teamInviteRemind("t1", "a@x.se"), false, { team_id: "t1", email: "a@x.se" }],
    ["teamRemoveMember", "team_member_remove", { type: "team_member_removed" }, () => teamRemoveMember("t1", "u4"), true, { team_id: "t1", user_id: "u4" }],
    ["teamLeave, another answer", "team_leave", { type: "team_deleted" }, () => teamLeave("t1"), false, { team_id: "t1" }],
    ["teamInvite, an answer without a status", "team_invite", { type: "team_invited", message: "later" }, () => teamInvite("t1", "a@x.se"), { status: "error", message: "later" }, { team_id: "t1", email: "a@x.se" }],
    ["teamInvite, another answer", "team_invite", { type: "team_saved" }, () => teamInvite("t1", "a@x.se"), { status: "error", message: "unknown" }, { team_id: "t1", email: "a@x.se" }],
    ["teamInvite, an unknown refusal", "team_invite", { type: "error", message: "quota" }, () => teamInvite("t1", "a@x.se"), { status: "error", message: "offline" }, { team_id: "t1", email: "a@x.se" }],
    ["teamDelete, another refusal", "team_delete", { type: "error", message: "forbidden", count: 2 }, () => teamDelete("t1"), { status: "error" }, { team_id: "t1" }],
    [
      "taskComments",
      "task_comment_list",
      { type: "task_comment_list", comments: [{ id: "c1", author_user_id: "u1", author_name: "Una", author_email: "u1@x.se", body: "Hi", created_at: "2026-03-01T00:00:00.000Z", edited_at: null }] },
      () => taskComments("t9"),
      [{ id: "c1", authorUserId: "u1", authorName: "Una", authorEmail: "u1@x.se", body: "Hi", createdAt: "2026-03-01T00:00:00.000Z", editedAt: null }],
      { task_id: "t9" },
    ],
    ["addTaskComment", "task_comment_add", { type: "task_comment_saved" }, () => addTaskComment("t9", "Hi"), "saved", { task_id: "t9", body: "Hi" }],
    ["addTaskComment, another answer", "task_comment_add", { type: "task_comment_list" }, () => addTaskComment("t9", "Hi"), "rejected", { task_id: "t9", body: "Hi" }],
    ["editTaskComment", "task_comment_edit", { type: "task_comment_edited" }, () => editTaskComment("c1", "Hello"), true, { comment_id: "c1", body: "Hello" }],
    ["deleteTaskComment, another answer", "task_comment_delete", { type: "task_comment_saved" }, () => deleteTaskComment("c1"), false, { comment_id: "c1" }],
    [
      "taskActivity",
      "task_activity_list",
      { type: "task_activity_list", activity: [{ id: "a1", actor_user_id: "u1", actor_name: "Una", kind: "completed", created_at: "2026-03-02T00:00:00.000Z" }] },
      () => taskActivity("t9"),
      [{ id: "a1", actorUserId: "u1", actorName: "Una", kind: "completed", detail: null, createdAt: "2026-03-02T00:00:00.000Z" }],
      { task_id: "t9" },
    ],
    ["resolveAssignee, invited", "task_assignee_resolve", { type: "assignee_resolved", status: "invited", user: member }, () => resolveAssignee("u4@x.se"), { status: "invited", userId: "u4", email: "u4@x.se", displayName: "Ola" }, { email: "u4@x.se" }],
    ["resolveAssignee, linked", "task_assignee_resolve", { type: "assignee_resolved", status: "found", user: member }, () => resolveAssignee("u4@x.se"), { status: "linked", userId: "u4", email: "u4@x.se", displayName: "Ola" }, { email: "u4@x.se" }],
    ["resolveAssignee, no user id", "task_assignee_resolve", { type: "assignee_resolved", user: { email: "u4@x.se" } }, () => resolveAssignee("u4@x.se"), null, { email: "u4@x.se" }],
    ["taskCcAdd without a task", "task_cc_add", { type: "task_cc_saved", status: "invited" }, () => taskCcAdd("t9", "u4@x.se"), { status: "invited" }, { task_id: "t9", email: "u4@x.se" }],
    ["taskCcAdd, another answer", "task_cc_add", { type: "task_cc_removed" }, () => taskCcAdd("t9", "u4@x.se"), null, { task_id: "t9", email: "u4@x.se" }],
    ["taskCcRemove, another answer", "task_cc_remove", { type: "task_cc_saved" }, () => taskCcRemove("t9", "u4"), false, { task_id: "t9", user_id: "u4" }],
  ])("%s", async (_, type, answer, call, expected, payload) => {
    peer.handle(type, () => answer);
    expect(await call()).toEqual(expected);
    const [sent] = requestsOf(type);
    expect(sent).toEqual({ type, request_id: expect.stringMatching(/^req_\d+$/), ...payload });
  });

  it.each<[string, () => Promise<unknown>]>([
    ["teamRename", () => teamRename("t1", "x")],
    ["teamMembers", () => teamMembers("t1")],
    ["taskComments", () => taskComments("t1")],
    ["taskCcAdd", () => taskCcAdd("t1", "a@x.se")],
  ])("%s passes the service's refusal on", async (_, call) => {
    peer.handle("team_rename", () => ({ type: "error", message: "forbidden" }));
    peer.handle("team_members", () => ({ type: "error", message: "forbidden" }));
    peer.handle("task_comment_list", () => ({ type: "error", message: "forbidden" }));
    peer.handle("task_cc_add", () => ({ type: "error", message: "forbidden" }));
    await expect(call()).rejects.toThrow("forbidden");
  });

  it("writes the task a follower change answers with, and tells the views", async () => {
    const id = "e".repeat(32);
    await writeTeamTask(rowToTeamTask({ id, title: "Shared" }), false);
    peer.handle("task_cc_add", () => ({ type: "task_cc_saved", task: { id, title: "Shared", cc: [{ user_id: "u4", email: "u4@x.se" }] } }));
    peer.handle("task_cc_remove", () => ({ type: "task_cc_removed", task: { id, title: "Shared", cc: [] } }));
    expect(await taskCcAdd(id, "u4@x.se")).toEqual({ status: "linked" });
    expect((await getLocalTask(id))?.cc).toEqual([{ userId: "u4", email: "u4@x.se", displayName: null }]);
    expect(changes).toBe(1);
    expect(await taskCcRemove(id, "u4")).toBe(true);
    expect((await getLocalTask(id))?.cc).toEqual([]);
    expect(changes).toBe(2);
  });
});
