import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import type { V2Message } from "../reading/useThreadMessages";

export interface NewMessageSend {
  /** Comma- or semicolon-separated addresses. */
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  attachments: unknown[];
  scheduleAt: number | null;
}

export interface SendActions {
  sendReply(bodyHtml: string, mode: ReplyMode, scheduleAt?: number | null, attachments?: unknown[]): Promise<void>;
  sendNew(message: NewMessageSend): Promise<void>;
  sendForward(message: NewMessageSend): Promise<void>;
  sendStaged(payload: unknown): Promise<{ ok: boolean }>;
}

const notYet = () => Promise.reject(new Error("not implemented"));
const NOT_YET: SendActions = { sendReply: notYet, sendNew: notYet, sendForward: notYet, sendStaged: notYet };

// Placeholder: the one send path arrives later; until then every send fails as not implemented.
export function useSendActions(_accountId: string | null, _thread: V2Thread | null, _messages: V2Message[]): SendActions {
  return NOT_YET;
}
