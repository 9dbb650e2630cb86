import type { V2Participant } from "../list/useV2Threads";

export interface V2Attachment {
  id: string;
  name: string;
  size: number;
  providerAttachmentId: string | null;
  mimeType: string;
  contentId: string | null;
  isInline: boolean;
}

/** A message of an open thread. */
export interface V2Message {
  id: string;
  threadId: string;
  messageIdHeader: string | null;
  inReplyTo: string | null;
  references: string[];
  from: V2Participant;
  to: V2Participant[];
  cc: V2Participant[];
  replyTo: V2Participant[];
  subject: string;
  preview: string;
  bodyHtml: string;
  /** Milliseconds. */
  date: number;
  attachments: V2Attachment[];
  listUnsubscribe: { mailto?: string; httpUrl?: string } | null;
  listUnsubscribeRaw: string | null;
  listUnsubscribePost: string | null;
  auth: unknown;
  authRaw: string | null;
}
export type ThreadMessage = V2Message;

export interface ThreadMessages {
  messages: V2Message[];
  loading: boolean;
}

const NONE: ThreadMessages = { messages: [], loading: false };
const NO_EXPANDED: ReadonlyMap<string, V2Message[]> = new Map();

// Placeholder: the message loader arrives with the reading pane; until then no thread has messages.
export function useThreadMessages(_accountId: string | null, _threadId: string | null): ThreadMessages {
  return NONE;
}

// Placeholder: as useThreadMessages, for the threads expanded in the list.
export function useExpandedThreadMessages(
  _accountId: string | null,
  _threadIds: readonly string[],
): ReadonlyMap<string, V2Message[]> {
  return NO_EXPANDED;
}
