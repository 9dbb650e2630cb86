/** A new unread inbox thread, as the watcher reports it. */
export interface NewMailEvent {
  threadId: string;
  fromName: string;
  fromAddress: string;
  subject: string;
  /** Milliseconds. */
  at: number;
}

// Placeholder: the new-mail watcher arrives with the toasts; until then nothing is reported.
export function useNewMailNotifier(_accountId: string | null, _onNewMail: (event: NewMailEvent) => void): void {}
export const useNewMailDetector = useNewMailNotifier;
