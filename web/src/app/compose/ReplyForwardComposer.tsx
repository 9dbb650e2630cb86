import type { ReplyMode } from "../reading/MailView";
import type { V2Message } from "../reading/useThreadMessages";
import type { ComposeDraft } from "./ComposeWindow";
import type { Snippet } from "./useTemplateSnippets";

interface ContextRecipient {
  name: string | null;
  email: string;
}

/** The message being answered or forwarded. */
export interface ReplyContext {
  threadId: string;
  conversationId: string;
  messageId: string;
  subject: string;
  fromName: string | null;
  fromEmail: string;
  toRecipients: ContextRecipient[];
  ccRecipients: ContextRecipient[];
  replyToRecipients: ContextRecipient[];
  messageCount: number;
  messageIdHeader: string;
  references: string[];
  dateLabel: string;
  fullDateLabel: string;
  bodyHtml: string;
  bodyText: null;
  attachments: { id: string; name: string; mimeType: string; size: number; providerAttachmentId: string | null }[];
  inlineAttachments: { name: string; mimeType: string; contentId: string; providerAttachmentId: string | null }[];
}
export type ReplyOriginal = ReplyContext;

export interface ReplyForwardSend {
  mode: ReplyMode;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  attachments: unknown[];
  forwardOriginalAttachments: boolean;
  scheduleAt: number | null;
  remindAt: number | null;
}

export interface ReplyForwardComposerProps {
  original: ReplyContext;
  originalMessage: V2Message | null;
  defaultMode: ReplyMode;
  draftId: string;
  initialDraft?: ComposeDraft;
  seedBodyHtml?: string;
  seedAttachments?: unknown[];
  accountId: string | null;
  selfEmail: string | null;
  minimized: boolean;
  onMinimize(): void;
  onClose(): void;
  onSend(send: ReplyForwardSend): void;
  snippets: Snippet[];
  onOpenTemplatesSettings(): void;
  onGenerateDraft(request: { recipients: string; subject: string }): void;
  onAfterSend(action: string, subject: string): void;
}
export type ReplyForwardModalProps = ReplyForwardComposerProps;

// Placeholder: the reply and forward window arrives later.
export function ReplyForwardComposer(_props: ReplyForwardComposerProps) {
  return null;
}
export const ReplyForwardModal = ReplyForwardComposer;
