import { create } from "zustand";

export type ComposerMode = "new" | "reply" | "replyAll" | "forward";
export type ComposerViewMode = "modal" | "fullpage";

export interface ComposerAttachment {
  /** A random UUID made when the file is added. */
  id: string;
  file: File;
  filename: string;
  /** The file's type, "application/octet-stream" when it has none. */
  mimeType: string;
  size: number;
  /** The bytes as base64, without a data-URL prefix. */
  content: string;
}

export interface OpenComposerOptions {
  mode?: ComposerMode;
  to?: string[];
  cc?: string[];
  bcc?: string[];
  subject?: string;
  bodyHtml?: string;
  threadId?: string | null;
  inReplyToMessageId?: string | null;
  draftId?: string | null;
}

export interface ComposerFields {
  isOpen: boolean;
  mode: ComposerMode;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  bodyHtml: string;
  threadId: string | null;
  inReplyToMessageId: string | null;
  showCcBcc: boolean;
  draftId: string | null;
  /** The pending delayed send, which Undo cancels. */
  undoSendTimer: ReturnType<typeof setTimeout> | null;
  undoSendVisible: boolean;
  attachments: ComposerAttachment[];
  viewMode: ComposerViewMode;
  /** null: the active account's address. */
  fromEmail: string | null;
  /** Milliseconds since the epoch of the last draft save. */
  lastSavedAt: number | null;
  isSaving: boolean;
  signatureHtml: string;
  signatureId: string | null;
}

export interface ComposerState extends ComposerFields {
  openComposer(options?: OpenComposerOptions): void;
  closeComposer(): void;
  setTo(to: string[]): void;
  setCc(cc: string[]): void;
  setBcc(bcc: string[]): void;
  setSubject(subject: string): void;
  setBodyHtml(html: string): void;
  setShowCcBcc(show: boolean): void;
  setDraftId(id: string | null): void;
  setUndoSendTimer(timer: ReturnType<typeof setTimeout> | null): void;
  setUndoSendVisible(visible: boolean): void;
  addAttachment(attachment: ComposerAttachment): void;
  removeAttachment(id: string): void;
  clearAttachments(): void;
  setLastSavedAt(time: number | null): void;
  setIsSaving(saving: boolean): void;
  setFromEmail(address: string | null): void;
  setViewMode(mode: ComposerViewMode): void;
  setSignatureHtml(html: string): void;
  setSignatureId(id: string | null): void;
}

// The undo-send pair is left out: a send started from the composer outlives it, so neither
// opening nor closing may touch the pending send or its toast.
type ResettableFields = Omit<ComposerFields, "undoSendTimer" | "undoSendVisible">;

/** The composer's fields when closed; fresh lists on every call, since watchers compare by identity. */
function closedFields(): ResettableFields {
  return {
    isOpen: false,
    mode: "new",
    to: [],
    cc: [],
    bcc: [],
    subject: "",
    bodyHtml: "",
    threadId: null,
    inReplyToMessageId: null,
    showCcBcc: false,
    draftId: null,
    attachments: [],
    viewMode: "modal",
    fromEmail: null,
    lastSavedAt: null,
    isSaving: false,
    signatureHtml: "",
    signatureId: null,
  };
}

export const useComposerStore = create<ComposerState>()((set) => ({
  ...closedFields(),
  undoSendTimer: null,
  undoSendVisible: false,

  openComposer: (options = {}) => {
    const cc = options.cc ?? [];
    const bcc = options.bcc ?? [];
    set({
      ...closedFields(),
      isOpen: true,
      mode: options.mode ?? "new",
      to: options.to ?? [],
      cc,
      bcc,
      subject: options.subject ?? "",
      bodyHtml: options.bodyHtml ?? "",
      threadId: options.threadId ?? null,
      inReplyToMessageId: options.inReplyToMessageId ?? null,
      draftId: options.draftId ?? null,
      showCcBcc: cc.length > 0 || bcc.length > 0,
    });
  },
  closeComposer: () => set(closedFields()),

  setTo: (to) => set({ to }),
  setCc: (cc) => set({ cc }),
  setBcc: (bcc) => set({ bcc }),
  setSubject: (subject) => set({ subject }),
  setBodyHtml: (bodyHtml) => set({ bodyHtml }),
  setShowCcBcc: (showCcBcc) => set({ showCcBcc }),
  setDraftId: (draftId) => set({ draftId }),
  setUndoSendTimer: (undoSendTimer) => set({ undoSendTimer }),
  setUndoSendVisible: (undoSendVisible) => set({ undoSendVisible }),
  addAttachment: (attachment) => set((s) => ({ attachments: [...s.attachments, attachment] })),
  removeAttachment: (id) => set((s) => ({ attachments: s.attachments.filter((a) => a.id !== id) })),
  clearAttachments: () => set({ attachments: [] }),
  setLastSavedAt: (lastSavedAt) => set({ lastSavedAt }),
  setIsSaving: (isSaving) => set({ isSaving }),
  setFromEmail: (fromEmail) => set({ fromEmail }),
  setViewMode: (viewMode) => set({ viewMode }),
  setSignatureHtml: (signatureHtml) => set({ signatureHtml }),
  setSignatureId: (signatureId) => set({ signatureId }),
}));
