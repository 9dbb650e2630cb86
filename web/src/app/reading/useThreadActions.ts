export interface ThreadActions {
  archive(threadId: string): Promise<void>;
  trash(threadId: string): Promise<void>;
  markRead(threadId: string, read: boolean): Promise<void>;
  toggleStar(threadId: string, starred: boolean): Promise<void>;
  snooze(threadId: string, untilMs: number): Promise<void>;
  unsubscribe(
    threadId: string,
    fromAddress: string,
    fromName: string | null,
    rawHeader: string | null,
    postHeader: string | null,
  ): Promise<void>;
  moveToFolder(threadId: string, folder: string): Promise<void>;
}

const notYet = () => Promise.reject(new Error("not implemented"));
const NOT_YET: ThreadActions = {
  archive: notYet,
  trash: notYet,
  markRead: notYet,
  toggleStar: notYet,
  snooze: notYet,
  unsubscribe: notYet,
  moveToFolder: notYet,
};

// Placeholder: the thread actions arrive later; until then every action fails as not implemented.
export function useThreadActions(_accountId: string | null): ThreadActions {
  return NOT_YET;
}
