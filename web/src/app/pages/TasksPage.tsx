/**
 * The tasks page: the store's filters, grouping and search above the task list of the main window.
 * The list brings its own rows; the page keeps the sidebar's count in step with the table.
 */
import { useEffect } from "react";
import { useAccountStore } from "../../stores/accountStore";
import { useTaskStore, type TaskFilterPriority, type TaskFilterStatus, type TaskGroupBy } from "../../stores/taskStore";
import { navigateToView } from "../../stores/threadNavigation";
import { TaskListView } from "../tasks/TaskListView";
import { announceTaskSelect, markPendingTaskSelect } from "../tasks/taskSelect";
import { MainWindowSurface } from "./pageRoot";
import { useIncompleteTaskCount } from "./taskCount";

const SELECT = "rounded border border-border-primary bg-bg-primary text-text-primary text-xs px-2 py-1";

const STATUS_OPTIONS: ReadonlyArray<[TaskFilterStatus, string]> = [
  ["incomplete", "Incomplete"],
  ["all", "All"],
  ["completed", "Completed"],
];
const PRIORITY_OPTIONS: ReadonlyArray<[TaskFilterPriority, string]> = [
  ["all", "All priorities"],
  ["urgent", "Urgent"],
  ["high", "High"],
  ["medium", "Medium"],
  ["low", "Low"],
  ["none", "None"],
];
const GROUP_OPTIONS: ReadonlyArray<[TaskGroupBy, string]> = [
  ["none", "No grouping"],
  ["priority", "Priority"],
  ["dueDate", "Due date"],
  ["tag", "Tag"],
];

function Choice<T extends string>({ label, value, onChange, options }: { label: string; value: T; onChange(value: T): void; options: ReadonlyArray<[T, string]> }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value as T)} className={SELECT}>
      {options.map(([id, text]) => (
        <option key={id} value={id}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function TasksPage() {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const accounts = useAccountStore((s) => s.accounts);
  const { filterStatus, filterPriority, groupBy, searchQuery, selectedTaskId } = useTaskStore();

  useIncompleteTaskCount(accountId);

  // A task chosen elsewhere reaches the list the one way every section asks for a task.
  useEffect(() => {
    if (!selectedTaskId) return;
    markPendingTaskSelect(selectedTaskId);
    announceTaskSelect(selectedTaskId);
  }, [selectedTaskId]);
  const store = useTaskStore.getState();
  return (
    <div className="kit-root h-full min-h-0 flex flex-col bg-bg-primary text-text-primary" data-page="TasksPage" aria-label="TasksPage">
      <div className="flex flex-wrap items-center gap-2 px-4 py-2 border-b border-border-primary">
        <h1 className="text-sm font-semibold mr-auto">Tasks</h1>
        <input
          value={searchQuery}
          onChange={(e) => store.setSearchQuery(e.target.value)}
          placeholder="Search tasks..."
          aria-label="Search tasks"
          className={SELECT}
        />
        <Choice label="Status" value={filterStatus} onChange={store.setFilterStatus} options={STATUS_OPTIONS} />
        <Choice label="Priority" value={filterPriority} onChange={store.setFilterPriority} options={PRIORITY_OPTIONS} />
        <Choice label="Group by" value={groupBy} onChange={store.setGroupBy} options={GROUP_OPTIONS} />
      </div>
      <div className="flex-1 min-h-0">
        <MainWindowSurface name="TaskList">
          <TaskListView
            onOpenThread={(_accountId, threadId) => navigateToView("inbox", { threadId })}
            myAccountIds={accounts.map((a) => a.id)}
          />
        </MainWindowSurface>
      </div>
    </div>
  );
}
