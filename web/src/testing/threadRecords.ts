import type { V2Thread } from "../app/list/useV2Threads";
import type { Thread } from "../core/data/threads";

/** A thread as the mail lists hold it: unread, in INBOX, one message; `fields` override. */
export function threadRecord(id: string, fields: Partial<Thread> = {}): Thread {
  return {
    id,
    accountId: "a1",
    subject: null,
    snippet: null,
    lastMessageAt: 0,
    messageCount: 1,
    isRead: false,
    isStarred: false,
    isPinned: false,
    isMuted: false,
    hasAttachments: false,
    labelIds: ["INBOX"],
    fromName: null,
    fromAddress: null,
    ...fields,
  };
}

/** A thread as the main window's list shows it: read, in the inbox, one message; `fields` override. */
export function listThread(id: string, fields: Partial<V2Thread> = {}): V2Thread {
  return {
    id,
    accountId: "acc1",
    subjectNormalized: id,
    messageIds: [],
    messageCount: 1,
    participants: [],
    lastDate: 0,
    unread: false,
    starred: false,
    hasAttachments: false,
    categories: ["inbox"],
    snoozedUntil: null,
    snoozeReturnedAt: null,
    threatLevel: null,
    ...fields,
  };
}
