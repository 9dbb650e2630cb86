export interface FilesViewProps {
  accounts: { id: string; email: string; displayName: string | null }[];
  onOpenThread(accountId: string, threadId: string): void;
  onOpenTask(taskId: string): void;
  onClose(): void;
}

// Placeholder: the Files section arrives later.
export function FilesView(_props: FilesViewProps) {
  return null;
}
