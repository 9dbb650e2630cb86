import type { Snippet } from "./useTemplateSnippets";

export interface ComposeRecipient {
  name: string;
  email: string;
}

/** A compose window's rectangle, in pixels. */
export interface ComposeRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What a compose window may start with. */
export interface ComposeDraft {
  to: ComposeRecipient[];
  cc: ComposeRecipient[];
  bcc: ComposeRecipient[];
  showCc: boolean;
  showBcc: boolean;
  subject: string;
  bodyHtml: string;
  attachments: unknown[];
}

export interface ComposeSend {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
  attachments: unknown[];
  scheduleAt: number | null;
  remindAt: number | null;
}

export interface ComposeWindowProps {
  draftId: string;
  initialDraft?: ComposeDraft;
  position: ComposeRect;
  minimized: boolean;
  onMove(position: ComposeRect): void;
  onMinimize(): void;
  onDiscard(): void;
  accountId: string | null;
  snippets: Snippet[];
  onOpenTemplatesSettings(): void;
  onGenerateDraft(request: { recipients: string; subject: string }): void;
  onSend(send: ComposeSend): void;
  onAfterSend(action: string, subject: string): void;
}
export type FloatingComposerProps = ComposeWindowProps;

// Placeholder: the compose window arrives later.
export function ComposeWindow(_props: ComposeWindowProps) {
  return null;
}
export const FloatingComposer = ComposeWindow;
