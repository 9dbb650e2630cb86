import { beforeEach, describe, expect, it } from "vitest";
import { useComposerStore, type ComposerAttachment } from "./composerStore";
import { useContextMenuStore } from "./contextMenuStore";
import { useTaskStore, type TaskRow } from "./taskStore";

const composer = () => useComposerStore.getState();
const tasks = () => useTaskStore.getState();

const initialComposer = { ...useComposerStore.getState() };
const initialTasks = { ...useTaskStore.getState() };
const initialMenu = { ...useContextMenuStore.getState() };

beforeEach(() => {
  useComposerStore.setState(initialComposer, true);
  useTaskStore.setState(initialTasks, true);
  useContextMenuStore.setState(initialMenu, true);
});

function attachment(id: string): ComposerAttachment {
  return { id, file: new File(["x"], `${id}.txt`), filename: `${id}.txt`, mimeType: "text/plain", size: 1, content: "eA==" };
}

describe("composer store", () => {
  it.each([
    { options: undefined, showCcBcc: false },
    { options: { to: ["a@x.org"] }, showCcBcc: false },
    { options: { cc: ["c@x.org"] }, showCcBcc: true },
    { options: { bcc: ["b@x.org"] }, showCcBcc: true },
    { options: { cc: [], bcc: [] }, showCcBcc: false },
  ])("openComposer($options) shows the Cc/Bcc rows: $showCcBcc", ({ options, showCcBcc }) => {
    composer().openComposer(options);
    expect(composer()).toMatchObject({ isOpen: true, showCcBcc });
  });

  it("openComposer takes the given fields and resets the rest, whatever the last composer left", () => {
    const s = composer();
    s.openComposer({ mode: "reply", to: ["old@x.org"], subject: "Old" });
    s.setViewMode("fullpage");
    s.setFromEmail("me@x.org");
    s.addAttachment(attachment("a"));
    s.setLastSavedAt(5);
    s.setIsSaving(true);
    s.setSignatureHtml("<p>sig</p>");
    s.setSignatureId("sig");

    s.openComposer({ mode: "forward", subject: "Fwd: x", bodyHtml: "<p>b</p>", threadId: "t", inReplyToMessageId: "m", draftId: "d" });
    expect(composer()).toMatchObject({
      isOpen: true,
      mode: "forward",
      to: [],
      cc: [],
      bcc: [],
      subject: "Fwd: x",
      bodyHtml: "<p>b</p>",
      threadId: "t",
      inReplyToMessageId: "m",
      draftId: "d",
      viewMode: "modal",
      fromEmail: null,
      attachments: [],
      lastSavedAt: null,
      isSaving: false,
      signatureHtml: "",
      signatureId: null,
    });
  });

  it("neither opening nor closing touches the undo-send timer and toast", () => {
    const timer = setTimeout(() => {}, 0);
    clearTimeout(timer);
    const s = composer();
    s.openComposer({ to: ["a@x.org"], subject: "Hi" });
    s.setUndoSendTimer(timer);
    s.setUndoSendVisible(true);
    s.closeComposer();
    const { undoSendTimer, undoSendVisible, ...rest } = composer();
    expect([undoSendTimer, undoSendVisible]).toEqual([timer, true]);
    const { undoSendTimer: _t, undoSendVisible: _v, ...initialRest } = initialComposer;
    expect(rest).toEqual(initialRest);
    s.openComposer();
    expect([composer().undoSendTimer, composer().undoSendVisible]).toEqual([timer, true]);
  });

  it("replaces lists instead of changing them, so autosave sees every edit", () => {
    const s = composer();
    s.openComposer({ to: ["a@x.org"] });
    const seen: ComposerAttachment[][] = [composer().attachments];
    s.addAttachment(attachment("a"));
    seen.push(composer().attachments);
    s.addAttachment(attachment("b"));
    seen.push(composer().attachments);
    s.removeAttachment("a");
    seen.push(composer().attachments);
    s.removeAttachment("missing");
    seen.push(composer().attachments);
    s.clearAttachments();
    seen.push(composer().attachments);
    expect(seen.map((list) => list.map((a) => a.id))).toEqual([[], ["a"], ["a", "b"], ["b"], ["b"], []]);
    // Every step made a new list; none of the earlier ones was altered.
    expect(new Set(seen).size).toBe(seen.length);
    // A fresh composer never shares a list with the closed one before it.
    const before = composer().to;
    s.closeComposer();
    s.openComposer();
    expect(composer().to).not.toBe(before);
  });
});

describe("context menu store", () => {
  it("openMenu replaces all three; closeMenu keeps the position; the next open sets a new one", () => {
    const m = () => useContextMenuStore.getState();
    expect(m()).toMatchObject({ menuType: null, position: { x: 0, y: 0 }, data: {} });
    m().openMenu("thread", { x: 10, y: 20 }, { threadId: "t1" });
    m().openMenu("sidebarNav", { x: 30, y: 40 });
    expect(m()).toMatchObject({ menuType: "sidebarNav", position: { x: 30, y: 40 }, data: {} });
    m().closeMenu();
    expect(m()).toMatchObject({ menuType: null, position: { x: 30, y: 40 }, data: {} });
    m().openMenu("message", { x: 5, y: 6 }, { messageId: "m" });
    expect(m()).toMatchObject({ menuType: "message", position: { x: 5, y: 6 }, data: { messageId: "m" } });
  });
});

describe("task store", () => {
  function task(id: string, done: boolean): TaskRow {
    return {
      id,
      account_id: "acc",
      title: id,
      description: null,
      priority: "none",
      is_completed: done ? 1 : 0,
      completed_at: null,
      due_date: null,
      parent_id: null,
      thread_id: null,
      thread_account_id: null,
      sort_order: 0,
      recurrence_rule: null,
      next_recurrence_at: null,
      tags_json: "[]",
      created_at: 0,
      updated_at: 0,
    };
  }

  it("addTask puts the task first and counts it only when incomplete", () => {
    tasks().setTasks([task("a", false)]);
    tasks().setIncompleteCount(1);
    tasks().addTask(task("b", true));
    tasks().addTask(task("c", false));
    expect(tasks().tasks.map((t) => t.id)).toEqual(["c", "b", "a"]);
    expect(tasks().incompleteCount).toBe(2);
  });

  it.each([
    { name: "no is_completed", id: "open", changes: { title: "x" }, count: 5 },
    { name: "open → done", id: "open", changes: { is_completed: 1 }, count: 4 },
    { name: "open → done, as a boolean", id: "open", changes: { is_completed: true }, count: 4 },
    { name: "done → open", id: "done", changes: { is_completed: 0 }, count: 6 },
    { name: "done → done", id: "done", changes: { is_completed: 1 }, count: 5 },
    { name: "open → open", id: "open", changes: { is_completed: 0 }, count: 5 },
    { name: "only in the thread's list", id: "thread", changes: { is_completed: 1 }, count: 4 },
    { name: "unknown task", id: "nobody", changes: { is_completed: 1 }, count: 5 },
  ] as const)("updateTaskInStore: $name → count $count", ({ id, changes, count }) => {
    tasks().setTasks([task("open", false), task("done", true)]);
    tasks().setThreadTasks([task("open", false), task("thread", false)]);
    tasks().setIncompleteCount(5);
    tasks().updateTaskInStore(id, changes);
    expect(tasks().incompleteCount).toBe(count);
    for (const list of [tasks().tasks, tasks().threadTasks]) {
      const row = list.find((t) => t.id === id);
      if (row) expect(row).toMatchObject(changes);
    }
  });

  it("removeTask drops it from both lists, clears the selection and counts an open one down", () => {
    tasks().setTasks([task("a", false), task("b", true)]);
    tasks().setThreadTasks([task("a", false)]);
    tasks().setSelectedTaskId("a");
    tasks().setIncompleteCount(1);
    tasks().removeTask("b");
    expect([tasks().incompleteCount, tasks().selectedTaskId]).toEqual([1, "a"]);
    tasks().removeTask("a");
    expect(tasks()).toMatchObject({ tasks: [], threadTasks: [], selectedTaskId: null, incompleteCount: 0 });
  });

  it("never counts below zero when the count was not loaded yet", () => {
    tasks().setTasks([task("a", false)]);
    tasks().removeTask("a");
    expect(tasks().incompleteCount).toBe(0);
  });
});
