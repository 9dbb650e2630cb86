/** A new unread inbox message as the sync hands it to the mail rules; `fields` override. */
import type { ParsedMessage } from "../sync/parsedMessage";

export function newInboxMessage(id: string, threadId: string, fields: Partial<ParsedMessage> = {}): ParsedMessage {
  return {
    id,
    threadId,
    fromAddress: "someone@example.test",
    fromName: null,
    toAddresses: "me@example.test",
    ccAddresses: null,
    bccAddresses: null,
    replyTo: null,
    subject: `Subject of ${id}`,
    snippet: `Snippet of ${id}`,
    date: 1_750_000_000_000,
    isRead: false,
    isStarred: false,
    bodyHtml: null,
    bodyText: null,
    rawSize: 0,
    internalDate: 1_750_000_000_000,
    labelIds: ["INBOX", "UNREAD"],
    hasAttachments: false,
    attachments: [],
    listUnsubscribe: null,
    listUnsubscribePost: null,
    authResults: null,
    ...fields,
  };
}
