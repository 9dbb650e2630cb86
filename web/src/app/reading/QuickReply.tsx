import type { Ref } from "react";
import type { Snippet } from "../compose/useTemplateSnippets";

/** What the reading pane can ask of its reply box. */
export interface QuickReplyHandle {
  focus(): void;
  blur(): void;
}

export interface QuickReplyProps {
  ref?: Ref<QuickReplyHandle>;
  /** The first name used in the placeholder and in templates. */
  replyTo: string;
  recipientsLabel?: string;
  replyMode: "reply" | "replyAll";
  /** Key of the unsent text kept for the window's life: the thread id. */
  draftKey?: string | null;
  noteAccountId?: string | null;
  noteThreadId?: string | null;
  noteMessageId?: string | null;
  snippets?: Snippet[];
  onSend(html: string, scheduleAt: number | null, attachments: unknown[] | null): void;
  onFocusChange?(focused: boolean): void;
  onDismiss(): void;
  onNavigateBack?(): void;
  onGenerateDraft?(): Promise<string>;
  onOpenTemplatesSettings?(): void;
  onAfterSend?(action: "archive" | "snooze"): void;
  onPromote?(html: string, attachments: unknown[]): void;
}

// Placeholder: the quick reply box comes with the reply work; until then the pane's slot stays empty.
export function QuickReply(_props: QuickReplyProps) {
  return null;
}
