/**
 * The tasks page: the store's filters, grouping and search above the task list of the main window.
 * The list brings its own rows; the page keeps the sidebar's count in step with the table.
 */
import { useMemo } from "react";
import { useAccountStore } from "../../stores/accountStore";
import { useTaskStore, type TaskFilterPriority, type TaskFilterStatus, type TaskGroupBy } from "../../stores/taskStore";
import { navigateToView } from "../../stores/threadNavigation";
import { TaskListView } from "../tasks/TaskListView";
import { MainWindowSurface } from "./pageRoot";
import { useIncompleteTaskCount } from "./taskCount";

const SELECT = "rounded border border-border-primary bg-bg-primary text-text-primary text-xs px-2 py-1";

export function TasksPage() {
  const accountId = useAccountStore((s) => s.activeAccountId);
  const accounts = useAccountStore((s) => s.accounts);
  const { filterStatus, filterPriority, groupBy, searchQuery, selectedTaskId } = useTaskStore();

  useIncompleteTaskCount(accountId);

  // The list takes a fresh object as a new request to focus; one per selection, not per render.
  const focusTask = useMemo(() => (selectedTaskId ? { id: selectedTaskId } : null), [selectedTaskId]);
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
        <select aria-label="Status" value={filterStatus} onChange={(e) => store.setFilterStatus(e.target.value as TaskFilterStatus)} className={SELECT}>
          <option value="incomplete">Incomplete</option>
          <option value="all">All</option>
          <option value="completed">Completed</option>
        </select>
        <select aria-label="Priority" value={filterPriority} onChange={(e) => store.setFilterPriority(e.target.value as TaskFilterPriority)} className={SELECT}>
          <option value="all">All priorities</option>
          <option value="urgent">Urgent</option>
          <option value="high">High</option>
          <option value="medium">Medium</option>
          <option value="low">Low</option>
          <option value="none">None</option>
        </select>
        <select aria-label="Group by" value={groupBy} onChange={(e) => store.setGroupBy(e.target.value as TaskGroupBy)} className={SELECT}>
          <option value="none">No grouping</option>
          <option value="priority">Priority</option>
          <option value="dueDate">Due date</option>
          <option value="tag">Tag</option>
        </select>
      </div>
      <div className="flex-1 min-h-0">
        <MainWindowSurface name="TaskList">
          <TaskListView
            onOpenThread={(_accountId, threadId) => navigateToView("inbox", { threadId })}
            myAccountIds={accounts.map((a) => a.id)}
            focusTask={focusTask}
          />
        </MainWindowSurface>
      </div>
    </div>
  );
}
