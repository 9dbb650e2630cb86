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
