export interface TaskListViewProps {
  onOpenThread(accountId: string, threadId: string): void;
  myAccountIds: string[];
  /** The task to select, set anew by each request. */
  focusTask: { id: string } | null;
}
export type TasksViewProps = TaskListViewProps;

// Placeholder: the tasks section arrives later.
export function TaskListView(_props: TaskListViewProps) {
  return null;
}
export const TasksView = TaskListView;
