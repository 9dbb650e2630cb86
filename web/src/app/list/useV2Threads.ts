import type { V2View } from "./useV2Views";

export interface V2Participant {
  name: string | null;
  email: string;
}

/** A thread of the list. */
export interface V2Thread {
  id: string;
  accountId: string;
  subjectNormalized: string;
  messageIds: string[];
  messageCount: number;
  participants: V2Participant[];
  /** Milliseconds. */
  lastDate: number;
  unread: boolean;
  starred: boolean;
  hasAttachments: boolean;
  categories: string[];
  snoozedUntil: number | null;
  snoozeReturnedAt: number | null;
  threatLevel: string | null;
}
export type ListThread = V2Thread;

export interface ViewThreads {
  threads: V2Thread[];
  loading: boolean;
  hasMore: boolean;
  loadMore(): void;
  refresh(): void;
  /** The folder whose older mail is being fetched, or null. */
  backfillingFolder: string | null;
}

const NOTHING_LOADED: ViewThreads = {
  threads: [],
  loading: false,
  hasMore: false,
  loadMore: () => undefined,
  refresh: () => undefined,
  backfillingFolder: null,
};

// Placeholder: the thread pages arrive with the mail views; until then the list is empty and idle.
export function useV2Threads(
  _accountId: string | null,
  _viewId: string,
  _view: V2View | null,
  _ownAddress: string | null,
): ViewThreads {
  return NOTHING_LOADED;
}
export const useViewThreads = useV2Threads;
