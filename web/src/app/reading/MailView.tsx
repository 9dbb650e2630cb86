import type { Ref } from "react";
import type { Snippet } from "../compose/useTemplateSnippets";
import type { V2Thread } from "../list/useV2Threads";
import type { V2Message } from "./useThreadMessages";

/** What the frame can ask of the reading pane's inline reply. */
export interface MailViewHandle {
  /** Opens the inline reply and focuses it. */
  focus(): void;
  blur(): void;
  show(): void;
  hide(): void;
}

/** The active thread's security assessment. */
export interface ThreatAssessment {
  level: string;
}

export type ReplyMode = "reply" | "replyAll" | "forward";

export interface MailViewProps {
  ref?: Ref<MailViewHandle>;
  thread: V2Thread | null;
  messages: V2Message[];
  accountId: string | null;
  replyRecipientsLabel: string;
  replyMode: "reply" | "replyAll";
  onArchive(): void;
  onTrash(): void;
  onMarkUnread(): void;
  onMove(): void;
  onSnooze(untilMs: number, label: string): void;
  onNewMeeting(): void;
  onCreateTask(): void;
  hasLinkedTask: boolean;
  threat: ThreatAssessment | null;
  onTrustSender(): void;
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onOpenZen(): void;
  onOpenPopout(): void;
  onUnsubscribe(threadId: string): void;
  onSend(bodyHtml: string, scheduleAt: number | null, reserved: undefined, extra: { replyAttachments: unknown[] }): void;
  onReplyFocusChange(focused: boolean): void;
  onReplyNavigateBack(): void;
  snippets: Snippet[];
  onOpenTemplatesSettings(): void;
  onAfterSend(action: string): void;
  onPromoteReply(bodyHtml: string, attachments: unknown[]): void;
}

// Placeholder: the reading pane arrives later.
export function MailView(_props: MailViewProps) {
  return null;
}
