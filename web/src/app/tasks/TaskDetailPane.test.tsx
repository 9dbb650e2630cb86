/**
 * The task detail pane over the tasks mirror in a real SQLite file, the cloud peer answering its
 * comments and history. A small holder plays the list: it reads the task again on every change.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connect } from "../../services/cloud/cloudSocket";
import { getLocalTask, rowToTeamTask, writeTeamTask, type TeamTask } from "../../services/cloud/teamTasks";
import type { CloudPeer } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { useTeamTasksPeer } from "../../testing/teamTasksPeer";
import { TaskDetailPane } from "./TaskDetailPane";

useSqliteHost({ migrated: true });
const cloud = useTeamTasksPeer();
let peer: CloudPeer;
const ME = "u-me";

beforeEach(async () => {
  peer = cloud();
  peer.serveTeamTasks();
  peer.handle("task_comment_list", () => ({ type: "task_comment_list", comments: [] }));
  peer.handle("task_activity_list", () => ({ type: "task_activity_list", activity: [] }));
  await connect();
});
afterEach(() => vi.useRealTimers());

async function stored(over: Record<string, unknown> = {}): Promise<TeamTask> {
  const task = rowToTeamTask({ id: "t-1", title: "Offert", priority: "med", creator_user_id: ME, assignee_user_id: ME, ...over });
  await writeTeamTask(task, false);
  return task;
}

const onOpenThread = vi.fn();
const onClose = vi.fn();

function Holder({ first }: { first: TeamTask }) {
  const [task, setTask] = useState<TeamTask | null>(first);
  useEffect(() => {
    const reload = () => void getLocalTask(first.id).then(setTask);
    window.addEventListener("dariv-tasks-changed", reload);
    return () => window.removeEventListener("dariv-tasks-changed", reload);
  }, [first.id]);
  return (
    <div data-ui="v2">
      <TaskDetailPane
        task={task}
        members={[]}
        teams={[]}
        myId={ME}
        locale="en"
        width={588}
        suggestAccountId={null}
        onOpenThread={onOpenThread}
        myAccountIds={["acc-mine"]}
        onClose={onClose}
      />
    </div>
  );
}

async function show(over: Record<string, unknown> = {}) {
  onOpenThread.mockClear();
  onClose.mockClear();
  const task = await stored(over);
  render(<Holder first={task} />);
  return task;
}

const savedTask = async () => (await getLocalTask("t-1")) as TeamTask;

describe("the detail pane", () => {
  it.each<{ what: string; account: string; title: string; opacity: string }>([
    { what: "the user's own mail", account: "acc-mine", title: "Open the mail", opacity: "1" },
    { what: "another user's mail, dimmed", account: "acc-theirs", title: "The source mail is in the creator's inbox, not yours", opacity: "0.55" },
  ])("offers the source of $what and always asks the frame", async ({ account, title, opacity }) => {
    await show({ source_account_id: account, source_thread_id: "th-9", source_subject: "Kundmöte" });
    const button = screen.getByRole("button", { name: "Kundmöte" });
    expect([button.title, button.style.opacity]).toEqual([title, opacity]);
    fireEvent.click(button);
    expect(onOpenThread).toHaveBeenCalledWith(account, "th-9");
  });

  it.each<{ day: string; today: Date; due: string }>([
    { day: "Sunday", today: new Date(2026, 2, 1, 10), due: "2026-03-02" },
    { day: "Monday", today: new Date(2026, 2, 2, 10), due: "2026-03-09" },
  ])("sets next week chosen on a $day to $due", async ({ today, due }) => {
    vi.useFakeTimers({ toFake: ["Date"], now: today });
    await show();
    fireEvent.click(screen.getByRole("button", { name: /No due date/ }));
    fireEvent.click(screen.getByRole("button", { name: /Next week/ }));
    await waitFor(async () => expect((await savedTask()).dueDate).toBe(due));
    expect(document.querySelector(".v2-task-popover")).toBeNull();
  });

  it.each<{ rule: string; text: string }>([
    { rule: "FREQ=WEEKLY;BYDAY=MO,WE", text: "Occurs every Monday and Wednesday" },
    { rule: "FREQ=SECONDLY", text: "Recurring" },
  ])("describes the rule $rule of a task without due date", async ({ rule, text }) => {
    vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 2, 4, 10) });
    await show({ recurring: rule });
    expect(document.querySelector(".v2-task-repeat-text")?.textContent).toBe(text);
  });

  it("only clears the input for a tag the task has, and keeps tags that differ in case", async () => {
    await show({ tags_json: JSON.stringify(["kund"]) });
    const input = screen.getByPlaceholderText("+ tag");
    fireEvent.change(input, { target: { value: " kund " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect((input as HTMLInputElement).value).toBe("");
    fireEvent.change(input, { target: { value: "Kund" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(async () => expect((await savedTask()).tags).toEqual(["kund", "Kund"]));
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Remove tag" })).toHaveLength(2));
  });

  it("adds a subtask typed and left by a click elsewhere", async () => {
    await show();
    const input = screen.getByPlaceholderText("Add subtask");
    fireEvent.change(input, { target: { value: "  Ring kunden " } });
    fireEvent.blur(input);
    await waitFor(async () => expect((await savedTask()).subtasks.map((s) => [s.title, s.done])).toEqual([["Ring kunden", false]]));
    await waitFor(() => expect(document.querySelector(".v2-task-section-heading .v2-task-count")?.textContent).toBe("0/1"));
  });

  it("deletes the task from More and clears the selection, and a click in the pane closes its menu", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    expect(screen.getByText("Make recurring")).toBeTruthy();
    fireEvent.click(document.querySelector(".v2-task-detail-body") as Element);
    expect(screen.queryByText("Make recurring")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByText("Delete task"));
    expect(onClose).toHaveBeenCalledTimes(1);
    await waitFor(async () => expect(await getLocalTask("t-1")).toBeNull());
    await act(() => peer.until(() => peer.requests.some((r) => r.type === "task_delete")));
  });

  it("saves each field on its own over the task as passed in", async () => {
    await show({ notes: "gammal" });
    fireEvent.click(screen.getByRole("button", { name: /Medium/ }));
    fireEvent.click(screen.getByRole("button", { name: /High/ }));
    await waitFor(async () => expect((await savedTask()).priority).toBe("high"));
    const saved = await savedTask();
    expect([saved.title, saved.notes, saved.assigneeUserId]).toEqual(["Offert", "gammal", ME]);
  });
});
