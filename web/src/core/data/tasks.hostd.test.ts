/**
 * The local task data against the in-process stand-in and the real host, on a migrated database:
 * the orderings lean on how SQLite sorts mixed 0/1 and NULL columns, which the host's own SQLite
 * must confirm.
 */
import { describe, expect, it } from "vitest";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { batchExecute } from "../db/batchExecute";
import {
  completeTask,
  deleteTask,
  getIncompleteTaskCount,
  getSubtasks,
  getTaskById,
  getTasksForThread,
  insertTask,
  uncompleteTask,
  updateTask,
} from "./tasks";

async function placeInTime(id: string, createdAt: number, updatedAt = createdAt): Promise<void> {
  await batchExecute([{ sql: "UPDATE tasks SET created_at = $1, updated_at = $2 WHERE id = $3", params: [createdAt, updatedAt, id] }]);
}

const titles = (rows: Array<{ title: string }>) => rows.map((r) => r.title);

describe.each(MIGRATED_PEERS)("local task data on %s", (_name, make) => {
  useDbPeer(make);

  it("inserts with the defaults, or with every field given", async () => {
    const before = Math.floor(Date.now() / 1000);
    const plain = await insertTask({ accountId: "acc", title: "Reply to Eva" });
    expect(plain).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const row = await getTaskById(plain);
    expect(row).toMatchObject({ id: plain, account_id: "acc", title: "Reply to Eva", priority: "none", is_completed: 0, sort_order: 0, tags_json: "[]" });
    const unset = ["description", "completed_at", "due_date", "parent_id", "thread_id", "thread_account_id", "recurrence_rule", "next_recurrence_at"] as const;
    expect(unset.filter((column) => row?.[column] !== null)).toEqual([]);
    expect(row?.created_at).toBeGreaterThanOrEqual(before);

    const full = await insertTask({
      id: "given-id",
      accountId: null,
      title: "Book the room",
      description: "Third floor",
      priority: "high",
      dueDate: 1_772_409_600,
      parentId: plain,
      threadId: "t1",
      threadAccountId: "acc",
      sortOrder: 7,
      recurrenceRule: "FREQ=WEEKLY;BYDAY=MO",
      tagsJson: '["office"]',
    });
    expect(full).toBe("given-id");
    expect(await getTaskById("given-id")).toMatchObject({
      account_id: null,
      description: "Third floor",
      priority: "high",
      due_date: 1_772_409_600,
      parent_id: plain,
      thread_id: "t1",
      thread_account_id: "acc",
      sort_order: 7,
      recurrence_rule: "FREQ=WEEKLY;BYDAY=MO",
      tags_json: '["office"]',
    });
    expect(await getTaskById("no-such-task")).toBeNull();
  });

  it("lists a thread's tasks open first, then by sort order, then newest, subtasks included", async () => {
    const onThread = { accountId: "acc", threadId: "t1", threadAccountId: "acc" };
    for (const [title, sortOrder, createdAt, done, extra] of [
      ["done first in order", -1, 500, true, {}],
      ["open late order", 3, 900, false, {}],
      ["open old", 1, 100, false, {}],
      ["open new", 1, 300, false, {}],
      ["subtask on the thread", 2, 200, false, { parentId: "x" }],
      ["other thread", 0, 400, false, { threadId: "t2" }],
      ["same thread id, other account", 0, 400, false, { threadAccountId: "acc2" }],
    ] as const) {
      const id = await insertTask({ ...onThread, title, sortOrder, ...extra });
      await placeInTime(id, createdAt);
      if (done) await completeTask(id);
    }
    expect(titles(await getTasksForThread("acc", "t1"))).toEqual([
      "open new",
      "open old",
      "subtask on the thread",
      "open late order",
      "done first in order",
    ]);
    expect(titles(await getTasksForThread("acc2", "t1"))).toEqual(["same thread id, other account"]);
  });

  it("lists subtasks by sort order, then oldest first", async () => {
    const parent = await insertTask({ accountId: "acc", title: "Parent" });
    for (const [title, sortOrder, createdAt] of [
      ["b late", 1, 300],
      ["a early", 1, 100],
      ["first", 0, 900],
    ] as const) {
      await placeInTime(await insertTask({ accountId: "acc", title, sortOrder, parentId: parent }), createdAt);
    }
    await insertTask({ accountId: "acc", title: "Unrelated", sortOrder: -5 });
    expect(titles(await getSubtasks(parent))).toEqual(["first", "a early", "b late"]);
    expect(await getSubtasks("no-such-task")).toEqual([]);
  });

  it("completes and uncompletes, stamping the time", async () => {
    const id = await insertTask({ accountId: "acc", title: "Pay the invoice" });
    await placeInTime(id, 100);
    const before = Math.floor(Date.now() / 1000);
    await completeTask(id);
    const done = await getTaskById(id);
    expect(done?.is_completed).toBe(1);
    expect(done?.completed_at).toBeGreaterThanOrEqual(before);
    expect(done?.updated_at).toBeGreaterThanOrEqual(before);

    await placeInTime(id, 100);
    await uncompleteTask(id);
    const open = await getTaskById(id);
    expect(open).toMatchObject({ is_completed: 0, completed_at: null });
    expect(open?.updated_at).toBeGreaterThanOrEqual(before);
  });

  it("updates only the fields given, clearing those given as null", async () => {
    const id = await insertTask({
      accountId: "acc",
      title: "Draft",
      description: "Notes",
      priority: "low",
      dueDate: 1000,
      recurrenceRule: "FREQ=DAILY",
      tagsJson: '["a"]',
    });
    await placeInTime(id, 100);
    await updateTask(id, { title: "Final", dueDate: null, nextRecurrenceAt: 5000 });
    const row = await getTaskById(id);
    expect(row).toMatchObject({
      title: "Final",
      description: "Notes",
      priority: "low",
      due_date: null,
      sort_order: 0,
      recurrence_rule: "FREQ=DAILY",
      next_recurrence_at: 5000,
      tags_json: '["a"]',
      created_at: 100,
    });
    expect(row?.updated_at).toBeGreaterThan(100);

    await updateTask(id, { description: null, priority: "high", sortOrder: 4, recurrenceRule: null, tagsJson: "[]" });
    expect(await getTaskById(id)).toMatchObject({ title: "Final", description: null, priority: "high", sort_order: 4, recurrence_rule: null, tags_json: "[]" });

    await placeInTime(id, 100);
    await updateTask(id, {});
    expect((await getTaskById(id))?.updated_at).toBe(100);
  });

  it("deletes only the task's own row", async () => {
    const parent = await insertTask({ accountId: "acc", title: "Parent" });
    const child = await insertTask({ accountId: "acc", title: "Child", parentId: parent });
    const other = await insertTask({ accountId: "acc", title: "Other" });
    await deleteTask(parent);
    expect(await getTaskById(parent)).toBeNull();
    expect(await getTaskById(other)).not.toBeNull();
    expect((await getTaskById(child))?.parent_id).toBe(parent);
    await deleteTask("no-such-task");
  });

  it("counts open tasks of the account and of no account", async () => {
    expect(await getIncompleteTaskCount("acc")).toBe(0);
    const ids: Record<string, string> = {};
    for (const [key, accountId] of [
      ["mine", "acc"],
      ["mine too", "acc"],
      ["nobody's", null],
      ["other account's", "acc2"],
      ["mine, done", "acc"],
    ] as const) {
      ids[key] = await insertTask({ accountId, title: key });
    }
    await completeTask(ids["mine, done"] as string);
    expect(await getIncompleteTaskCount("acc")).toBe(3);
    expect(await getIncompleteTaskCount("acc2")).toBe(2);
    expect(await getIncompleteTaskCount("nobody")).toBe(1);
    await uncompleteTask(ids["mine, done"] as string);
    await completeTask(ids["nobody's"] as string);
    expect(await getIncompleteTaskCount("acc")).toBe(3);
  });
});
