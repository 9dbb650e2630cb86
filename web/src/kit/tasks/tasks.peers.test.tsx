/**
 * Local tasks on the migrated schema in `dariv-hostd`: due texts and tones around a daylight-saving
 * change, repeating tasks' successors, the row's subtask count, the thread panel's quick add, and
 * the extraction dialog. The model's answer is given by the test: no model answers to order.
 */
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getIncompleteTaskCount, getSubtasks, getTaskById, getTasksForThread, insertTask, type TaskRow as Task } from "../../core/data/tasks";
import { extractTaskFromThread } from "../../services/ai/assistants";
import { useTaskStore } from "../../stores/taskStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdMissing } from "../../testing/hostdBridge";
import { CreateTaskDialog, localMidnight } from "./CreateTaskDialog";
import { completeRecurringTask, dueText, dueTone, taskSuggestionFrom } from "./taskLogic";
import { ThreadTaskSidebar } from "./ThreadTaskSidebar";
import { TaskRow } from "./TaskRow";

vi.mock("../../services/ai/assistants", () => ({ extractTaskFromThread: vi.fn() }));
configure({ asyncUtilTimeout: 20_000 });

const ACC = "acc-tasks";
// A zone with daylight-saving changes (30 March and 26 October 2025), set before the case tables
// below build their local times.
const savedTz = process.env.TZ;
process.env.TZ = "Europe/Stockholm";
afterAll(() => {
  if (savedTz === undefined) delete process.env.TZ;
  else process.env.TZ = savedTz;
});

const local = (y: number, m: number, d: number, h = 9, min = 0) => new Date(y, m - 1, d, h, min);
const secs = (date: Date) => Math.floor(date.getTime() / 1000);

describe("due text and tone", () => {
  it.each([
    ["due tomorrow, more than a day away", local(2025, 5, 6, 8), local(2025, 5, 7, 9), "Tomorrow", "text-text-tertiary bg-bg-tertiary"],
    ["due tomorrow, inside 24 h", local(2025, 5, 6, 10), local(2025, 5, 7, 9), "Tomorrow", "text-amber-500 bg-amber-500/10"],
    ["due today, its time passed", local(2025, 5, 6, 10), local(2025, 5, 6, 9), "Today", "text-red-500 bg-red-500/10"],
    ["three days across the spring change", local(2025, 3, 28, 23, 30), local(2025, 3, 31, 0, 30), "3d", "text-text-tertiary bg-bg-tertiary"],
    ["three days across the autumn change", local(2025, 10, 25, 0, 30), local(2025, 10, 28, 23, 30), "3d", "text-text-tertiary bg-bg-tertiary"],
    ["seven days", local(2025, 5, 6), local(2025, 5, 13), "7d", "text-text-tertiary bg-bg-tertiary"],
    ["ten days", local(2025, 2, 23), local(2025, 3, 5), "Mar 5", "text-text-tertiary bg-bg-tertiary"],
    ["two days ago", local(2025, 5, 6), local(2025, 5, 4, 23), "2d overdue", "text-red-500 bg-red-500/10"],
  ])("%s", (_name, now, due, text, tone) => {
    expect(dueText(secs(due), now)).toBe(text);
    expect(dueTone(secs(due), now)).toBe(tone);
  });
});

describe("the model's proposal", () => {
  const messages = [{ subject: "Offert" }];
  it.each([
    ["prose around the object", 'Sure! Here it is:\n{"title": " Ring Åsa ", "description": "om taket", "dueDate": 1767225600, "priority": "high"}\nHope that helps.', { title: "Ring Åsa", description: "om taket", dueDate: 1767225600, priority: "high" }],
    ["two objects", '{"title": "A"} and {"title": "B"}', { title: "Follow up on: Offert", description: null, dueDate: null, priority: "medium" }],
    ["no object", "I cannot find a task.", { title: "Follow up on: Offert", description: null, dueDate: null, priority: "medium" }],
    ["an unknown priority and a date as text", '{"title": "X", "priority": "critical", "dueDate": "2026-01-01"}', { title: "X", description: null, dueDate: null, priority: "medium" }],
    ["a blank title", '{"title": "  ", "priority": "low"}', { title: "Follow up on: Offert", description: null, dueDate: null, priority: "low" }],
  ])("%s", (_name, answer, expected) => expect(taskSuggestionFrom(answer, messages)).toEqual(expected));

  it("names the fallback after the first message, or 'Email task' without a subject", () => {
    expect(taskSuggestionFrom("nothing", [{ subject: null }, { subject: "Later" }]).title).toBe("Follow up on: Email task");
  });
});

describe.skipIf(hostdMissing())("tasks in the database", () => {
  useDbPeer(migratedHostd);
  beforeEach(() => useTaskStore.setState({ threadTasks: [], incompleteCount: 0 }));
  afterEach(() => cleanup());

  const add = (title: string, extra: Partial<Parameters<typeof insertTask>[0]> = {}) => insertTask({ accountId: ACC, title, ...extra });

  it.each([
    ["weekly from a Monday", { type: "weekly", interval: 1 }, local(2025, 3, 24, 9, 15), local(2025, 3, 31, 9, 15)],
    ["monthly from 31 January", { type: "monthly", interval: 1 }, local(2025, 1, 31), local(2025, 3, 3)],
    ["monthly from 31 January of a leap year", { type: "monthly", interval: 1 }, local(2024, 1, 31), local(2024, 3, 2)],
    ["yearly from 29 February", { type: "yearly", interval: 1 }, local(2024, 2, 29), local(2025, 3, 1)],
    ["every second day", { type: "daily", interval: 2 }, local(2025, 3, 29, 12), local(2025, 3, 31, 12)],
  ])("%s: the successor is due at the next occurrence, uncompleted, with the same rule", async (_name, rule, due, next) => {
    const id = await add("Veckorapport", { dueDate: secs(due), recurrenceRule: JSON.stringify(rule), threadId: "t1", threadAccountId: ACC, tagsJson: '["jobb"]', priority: "high" });
    await add("Deluppgift", { parentId: id });
    const successor = (await completeRecurringTask(id))!;
    expect(Boolean((await getTaskById(id))!.is_completed)).toBe(true);
    const made = (await getTaskById(successor))!;
    expect(made).toMatchObject({ title: "Veckorapport", due_date: secs(next), next_recurrence_at: secs(next), recurrence_rule: JSON.stringify(rule), thread_id: "t1", tags_json: '["jobb"]', priority: "high" });
    expect(Boolean(made.is_completed)).toBe(false);
    expect(await getSubtasks(successor)).toEqual([]);
  });

  it("counts from the completion without a due date, and makes no successor for an unreadable rule", async () => {
    const now = local(2025, 6, 2, 14);
    const daily = await add("Utan datum", { recurrenceRule: '{"type":"daily","interval":1}' });
    const successor = (await completeRecurringTask(daily, now))!;
    expect((await getTaskById(successor))!.due_date).toBe(secs(local(2025, 6, 3, 14)));
    const broken = await add("Trasig regel", { recurrenceRule: "every monday" });
    expect(await completeRecurringTask(broken)).toBeNull();
    expect(Boolean((await getTaskById(broken))!.is_completed)).toBe(true);
    expect(await completeRecurringTask("no-such-task")).toBeNull();
  });

  it("a row shows its subtasks as 1/2 and, expanded, as compact rows without delete", async () => {
    const parent = await add("Flytt");
    const subs = [await add("Packa", { parentId: parent }), await add("Städa", { parentId: parent })];
    await batchExecute([{ sql: "UPDATE tasks SET is_completed = 1 WHERE id = $1", params: [subs[0]] }]);
    const toggled: Array<[string, boolean]> = [];
    render(<TaskRow task={(await getTaskById(parent))!} subtasks={await getSubtasks(parent)} onToggleComplete={(id, done) => toggled.push([id, done])} onDelete={() => undefined} />);
    expect(document.querySelector("[data-subtask-count]")!.textContent).toBe("1/2");
    expect(screen.getAllByLabelText("Delete task")).toHaveLength(1);
    fireEvent.click(screen.getByLabelText("Expand subtasks"));
    expect(screen.getByText("Packa")).toBeTruthy();
    expect(screen.getAllByLabelText("Delete task")).toHaveLength(1);
    fireEvent.click(screen.getAllByLabelText("Mark complete")[1]!);
    expect(toggled).toEqual([[subs[1], true]]);
  });

  it("the thread panel adds a task linked to the thread, raising the incomplete count; a blank title adds nothing", async () => {
    await add("Redan här", { threadId: "t1", threadAccountId: ACC });
    render(<ThreadTaskSidebar accountId={ACC} threadId="t1" />);
    expect(await screen.findByText("Redan här")).toBeTruthy();
    const field = screen.getByPlaceholderText("Add a task...");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: " Ring kunden " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(useTaskStore.getState().incompleteCount).toBe(2));
    expect((await getTasksForThread(ACC, "t1")).map((t: Task) => t.title).sort()).toEqual(["Redan här", "Ring kunden"]);
    expect(screen.getByText("Ring kunden")).toBeTruthy();
    expect((field as HTMLInputElement).value).toBe("");
  });

  it("the dialog stores the proposal as corrected, due at local midnight of the shown day, and raises the count", async () => {
    // 23:30 UTC is already the next day in Stockholm: that is the day shown and stored.
    vi.mocked(extractTaskFromThread).mockResolvedValue(`Förslag: {"title":"Skicka offert","priority":"critical","dueDate":${Date.UTC(2026, 0, 14, 23, 30) / 1000}}`);
    const created: string[] = [];
    let closed = false;
    render(<CreateTaskDialog threadId="t9" accountId={ACC} messages={[]} onClose={() => (closed = true)} onCreated={(id) => created.push(id)} />);
    expect(screen.getByText("Extracting task from email...")).toBeTruthy();
    const title = (await screen.findByDisplayValue("Skicka offert")) as HTMLInputElement;
    expect((screen.getByDisplayValue("Medium") as HTMLSelectElement).value).toBe("medium");
    expect((document.querySelector("input[type=date]") as HTMLInputElement).value).toBe("2026-01-15");
    fireEvent.change(title, { target: { value: "" } });
    expect(screen.queryByText("Create Task")).toBeNull();
    fireEvent.change(title, { target: { value: "Skicka offerten " } });
    await act(async () => {
      fireEvent.click(screen.getByText("Create Task"));
    });
    await waitFor(() => expect(closed).toBe(true));
    const task = (await getTaskById(created[0]!))!;
    expect(task).toMatchObject({ title: "Skicka offerten", priority: "medium", due_date: localMidnight("2026-01-15"), thread_id: "t9", thread_account_id: ACC });
    expect(task.due_date).toBe(secs(local(2026, 1, 15, 0)));
    expect(useTaskStore.getState().incompleteCount).toBe(await getIncompleteTaskCount(ACC));
    expect(useTaskStore.getState().incompleteCount).toBe(1);
  });

  it("a failed proposal shows the model's error in place of the form", async () => {
    vi.mocked(extractTaskFromThread).mockRejectedValue(new Error("No AI provider is configured"));
    render(<CreateTaskDialog threadId="t9" accountId={ACC} messages={[]} onClose={() => undefined} />);
    expect(await screen.findByText("No AI provider is configured")).toBeTruthy();
    expect(screen.queryByText("Create Task")).toBeNull();
  });
});
