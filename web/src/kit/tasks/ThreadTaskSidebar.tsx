/** The tasks linked to the open thread: listed, added, completed and deleted beside it. */
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { completeTask, deleteTask, getIncompleteTaskCount, getSubtasks, getTasksForThread, insertTask, uncompleteTask, type TaskRow as Task } from "../../core/data/tasks";
import { useTaskStore } from "../../stores/taskStore";
import { useUiStore } from "../../stores/uiStore";
import { completeRecurringTask, readRepeatRule } from "./taskLogic";
import { TaskQuickAdd, TaskRow } from "./TaskRow";

export function ThreadTaskSidebar({ accountId, threadId }: { accountId: string; threadId: string }) {
  const tasks = useTaskStore((s) => s.threadTasks);
  const [subtasks, setSubtasks] = useState<ReadonlyMap<string, Task[]>>(new Map());

  useEffect(() => {
    let current = true;
    getTasksForThread(accountId, threadId).then(
      (list) => current && useTaskStore.getState().setThreadTasks(list),
      (error: unknown) => console.error("Failed to load thread tasks:", error),
    );
    return () => {
      current = false;
    };
  }, [accountId, threadId]);

  useEffect(() => {
    let current = true;
    void (async () => {
      const found = new Map<string, Task[]>();
      for (const task of tasks) {
        const subs = await getSubtasks(task.id).catch(() => []);
        if (subs.length > 0) found.set(task.id, subs);
      }
      if (current) setSubtasks(found);
    })();
    return () => {
      current = false;
    };
  }, [tasks]);

  // After every change the list and the count are read afresh; a failed change stops before that.
  const change = async (write: () => Promise<unknown>) => {
    try {
      await write();
    } catch (error) {
      console.error("Task change failed:", error);
      return;
    }
    const store = useTaskStore.getState();
    store.setThreadTasks(await getTasksForThread(accountId, threadId));
    store.setIncompleteCount(await getIncompleteTaskCount(accountId));
  };

  const toggle = (id: string, completed: boolean) => {
    const task = tasks.find((t) => t.id === id);
    void change(() => (!completed ? uncompleteTask(id) : task && readRepeatRule(task.recurrence_rule) ? completeRecurringTask(id) : completeTask(id)));
  };

  return (
    <aside className="w-72 shrink-0 flex flex-col border-l border-border-primary bg-bg-primary" aria-label="Tasks" data-thread-tasks>
      <div className="flex items-center justify-between px-3 py-2 border-b border-border-primary">
        <h3 className="text-sm font-semibold text-text-primary">Tasks</h3>
        <button type="button" title="Close" aria-label="Close task panel" onClick={() => useUiStore.getState().toggleTaskSidebar()} className="text-text-tertiary hover:text-text-primary">
          <X size={14} />
        </button>
      </div>
      <div className="flex-1 min-h-0 overflow-y-auto py-1">
        {tasks.length === 0 ? (
          <p className="px-3 py-4 text-xs text-text-tertiary">No tasks linked to this thread</p>
        ) : (
          tasks.map((task) => (
            <TaskRow key={task.id} task={task} subtasks={subtasks.get(task.id)} onToggleComplete={toggle} onDelete={(id) => void change(() => deleteTask(id))} />
          ))
        )}
      </div>
      <TaskQuickAdd onAdd={(title) => void change(() => insertTask({ accountId, title, threadId, threadAccountId: accountId }))} />
    </aside>
  );
}
