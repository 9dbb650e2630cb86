import type { V2Thread } from "../list/useV2Threads";
import type { ReplyMode } from "../reading/MailView";
import type { V2Message } from "../reading/useThreadMessages";

export interface ThreadPopoutProps {
  thread: V2Thread;
  messages: V2Message[];
  accountId: string | null;
  onClose(): void;
  onReplyForward(mode: ReplyMode): void;
}

// Placeholder: the in-window conversation panel arrives later.
export function ThreadPopout(_props: ThreadPopoutProps) {
  return null;
}
