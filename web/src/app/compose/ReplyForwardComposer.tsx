/**
 * The large floating window in which the user answers or forwards the newest message of a thread.
 * It never sends by itself: it hands a `ReplySendRequest` to the frame, which adds the quote or
 * the forward header, holds the send for its undo period and sends. Meanwhile the window keeps a
 * crash-safe copy of itself in the compose-draft store.
 */
import type { Editor } from "@tiptap/core";
import { Forward, Maximize2, Minimize2, Minus, Reply, ReplyAll, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { unmarkDraftDiscarded } from "../../core/data/composeDrafts";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { sanitizeMailHtml } from "../../kit/sanitize/sanitizeHtml";
import { useT } from "../../locales";
import { decodeAttachmentData, downloadAttachmentBytes, openAttachmentCopy } from "../reading/attachmentOpen";
import type { ReplyMode } from "../reading/MailView";
import type { ThreadMessage } from "../reading/useThreadMessages";
import { Avatar } from "../shared/Avatar";
import { useFocusTrap } from "../shared/useFocusTrap";
import { AiUndoBanner } from "./ai/AiUndoBanner";
import { useAiAssist, type AiDraftWriter } from "./ai/useAiAssist";
import { useAiUndo } from "./ai/useAiUndo";
import { AttachFilesButton } from "./AttachFilesButton";
import { ComposerAssistButtons } from "./ComposerAssistButtons";
import {
  draftAttachments,
  restoredAttachments,
  type ComposeAttachment,
  type ComposeDraftPayload,
  type OutgoingAttachment,
  type Recipient,
} from "./composeRecords";
import { AttachmentChip } from "./controls/AttachmentChip";
import { QuotedOriginal } from "./controls/QuotedOriginal";
import { SendButton, type SendMode } from "./controls/SendButton";
import {
  afterSendAction,
  bodyHoldsText,
  handleComposerEditorKey,
  RecipientGroup,
  RemindButton,
  SchedulePill,
  signatureBlock,
  SignatureMenuButton,
  useComposerBody,
  useComposerFiles,
  useComposerSignatures,
  useDraftAutosave,
  useMountedFlag,
  writeComposerDraft,
} from "./composerParts";
import { DEFAULT_SNIPPETS } from "./controls/snippets";
import { DropOverlay } from "./DropOverlay";
import { RichTextEditor, type RichTextEditorHandle } from "./editor/RichTextEditor";
import { useRovingButtons } from "./popoverHelpers";
import { recipientListText } from "./recipientInput";
import { replyTabFields } from "./replyRecipients";
import { ScheduleSendButton } from "./ScheduleSendButton";
import { fillSnippetFirstName, type Snippet, snippetFirstName } from "./snippets/snippetText";
import { useSnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import { useAttachmentDrop } from "./useAttachmentDrop";

export { computeReplyRecipients, filterAddresses, stripOneReplyPrefix } from "./replyRecipients";
export { bodyHoldsText } from "./composerParts";

/** An address of the answered message as its headers gave it. */
export interface ReplyRecipient {
  name: string | null;
  email: string;
}

/**
 * The answered message, built by the frame from the thread's newest message. A copy is stored in
 * reply drafts, so the field names are a stored format.
 */
export interface ReplyOriginal {
  threadId: string;
  conversationId: string;
  messageId: string;
  subject: string;
  fromName: string | null;
  fromEmail: string;
  toRecipients: ReplyRecipient[];
  ccRecipients: ReplyRecipient[];
  replyToRecipients: ReplyRecipient[];
  messageCount: number;
  messageIdHeader: string;
  references: string[];
  dateLabel: string;
  fullDateLabel: string;
  bodyHtml: string;
  bodyText: string | null;
  attachments: { id: string; name: string; mimeType: string; size: number; providerAttachmentId: string | null }[];
  inlineAttachments: { name: string; mimeType: string; contentId: string; providerAttachmentId: string | null }[];
}
export type ReplyContext = ReplyOriginal;

/** A reply window's stored draft: the composer payload and what it answers. */
export interface ReplyDraftPayload extends ComposeDraftPayload {
  reply: { mode: ReplyMode; original: ReplyOriginal };
}

/** An attachment of the answered message that a forward carries along. */
export interface ForwardedOriginalAttachment {
  providerAttachmentId: string | null;
  filename: string;
  mimeType: string;
}

/** What the window hands over to be sent. */
export interface ReplySendRequest {
  mode: ReplyMode;
  to: string;
  cc?: string;
  bcc?: string;
  subject: string;
  body: string;
  attachments?: OutgoingAttachment[];
  forwardOriginalAttachments?: ForwardedOriginalAttachment[];
  /** Ms since the epoch. */
  scheduleAt?: number;
  /** Ms since the epoch; only from "remind me if no reply". */
  remindAt?: number;
}
export type ReplyForwardSend = ReplySendRequest;

export interface ReplyForwardComposerProps {
  /** Read once when the window opens. */
  original: ReplyOriginal;
  /** Only for the quote's inline images. */
  originalMessage?: ThreadMessage | null;
  defaultMode?: ReplyMode;
  accountId: string | null;
  selfEmail: string | null;
  minimized?: boolean;
  onMinimize?: () => void;
  onClose(): void;
  onSend(request: ReplySendRequest): void;
  /** Absent means the built-in snippets; an empty list stays empty. */
  snippets?: readonly Snippet[];
  onOpenTemplatesSettings?: () => void;
  onGenerateDraft?: AiDraftWriter;
  onAfterSend?: (kind: "archive" | "snooze", subject: string) => void;
  /** "rf-" + the mode at opening + "-" + the thread id. */
  draftId?: string;
  initialDraft?: ReplyDraftPayload;
  seedBodyHtml?: string;
  seedAttachments?: ComposeAttachment[];
}
export type ReplyForwardModalProps = ReplyForwardComposerProps;

export const REPLY_DRAFT_AUTOSAVE_MS = 1500;

/** Opening this element's text would steal a key meant for the field. */
function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.closest('[contenteditable="true"]')) return true;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

const NO_DRAG_TARGET = 'button, input, textarea, [contenteditable="true"], [role="combobox"]';
const EDGE = 8;
// Pop-ups of the window's parts that close on Escape by themselves.
const OWN_ESCAPE_POPUPS = ".v2-recip-suggest-item, .v2-send-menu";

interface PendingSchedule {
  at: number;
  label: string;
}

type OriginalAttachment = ReplyOriginal["attachments"][number];

export function ReplyForwardComposer(props: ReplyForwardComposerProps) {
  const t = useT();
  const {
    accountId,
    selfEmail,
    minimized = false,
    onMinimize,
    onClose,
    onOpenTemplatesSettings,
    onGenerateDraft,
    draftId,
    initialDraft,
  } = props;
  const [original] = useState(props.original);
  const snippets = props.snippets ?? DEFAULT_SNIPPETS;

  const [mode, setMode] = useState<ReplyMode>(props.defaultMode ?? "reply");
  const [opening] = useState(() => {
    const computed = initialDraft ? null : replyTabFields(original, mode, selfEmail);
    return {
      to: initialDraft?.to ?? computed?.to ?? [],
      cc: initialDraft?.cc ?? computed?.cc ?? [],
      bcc: initialDraft?.bcc ?? [],
      showCc: initialDraft ? initialDraft.showCc : (computed?.cc.length ?? 0) > 0,
      showBcc: initialDraft?.showBcc ?? false,
      subject: initialDraft?.subject ?? computed?.subject ?? "",
      attachments: initialDraft ? restoredAttachments(initialDraft.attachments) : (props.seedAttachments ?? []),
      body: initialDraft?.bodyHtml || props.seedBodyHtml || "",
    };
  });
  const [to, setTo] = useState<Recipient[]>(opening.to);
  const [cc, setCc] = useState<Recipient[]>(opening.cc);
  const [bcc, setBcc] = useState<Recipient[]>(opening.bcc);
  const [showCc, setShowCc] = useState(opening.showCc);
  const [showBcc, setShowBcc] = useState(opening.showBcc);
  const [subject, setSubject] = useState(opening.subject);
  const [attachments, setAttachments] = useState<ComposeAttachment[]>(opening.attachments);
  const [originalAttachments, setOriginalAttachments] = useState<OriginalAttachment[]>(
    mode === "forward" ? original.attachments : [],
  );

  const [signatureMenuOpen, setSignatureMenuOpen] = useState(false);
  const [aiMenuOpen, setAiMenuOpen] = useState(false);
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const [remindOpen, setRemindOpen] = useState(false);
  const [pendingSchedule, setPendingSchedule] = useState<PendingSchedule | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [position, setPosition] = useState<{ x: number; y: number } | null>(null);

  const editorHandle = useRef<RichTextEditorHandle | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const actionBarRef = useRef<HTMLDivElement>(null);
  const downloads = useRef(new Map<string, Promise<Uint8Array>>());
  const isMounted = useMountedFlag();

  const auto = useSnippetAutocomplete(editor, snippets);
  const undo = useAiUndo();
  const ai = useAiAssist({ target: () => editorHandle.current, undo });
  const body = useComposerBody(opening.body, editor, editorHandle, undo.noteUserEdit);
  const onRoving = useRovingButtons(actionBarRef);

  // An id discarded earlier in this run (the same thread answered before) may be stored again.
  useEffect(() => {
    if (draftId) unmarkDraftDiscarded(draftId);
  }, [draftId]);

  // The signature at opening follows the tab the window opened on.
  const [signatureKind] = useState<"forward" | "reply">(mode === "forward" ? "forward" : "reply");
  const { signatures, chosen: signature, choose: setSignature } = useComposerSignatures(accountId, signatureKind, "replyForward");

  // A tab switch starts that tab afresh: hand edits of the recipients and subject go.
  const shownMode = useRef(mode);
  useEffect(() => {
    if (shownMode.current === mode) return;
    shownMode.current = mode;
    const fields = replyTabFields(original, mode, selfEmail);
    setTo(fields.to);
    setCc(fields.cc);
    setSubject(fields.subject);
    if (fields.cc.length > 0) setShowCc(true);
    setOriginalAttachments(mode === "forward" ? original.attachments : []);
  }, [mode, original, selfEmail]);

  const focusTo = useCallback(() => {
    dialogRef.current?.querySelector<HTMLInputElement>(".v2-rf-to .v2-recip-input, .v2-recip-input")?.focus();
  }, []);

  useEffect(() => {
    if (minimized || !editor) return;
    if (mode === "forward") focusTo();
    else editorHandle.current?.focus();
  }, [minimized, editor, mode, focusTo]);

  useFocusTrap(dialogRef, !minimized);

  const ready = to.length > 0 && (body.hasText || mode === "forward");
  const trimmedSubject = subject.trim();

  const buildRequest = (remindAt?: number): ReplySendRequest => {
    const html = (editorHandle.current?.getHTML() ?? body.latest.current) + signatureBlock(signature);
    const request: ReplySendRequest = { mode, to: recipientListText(to), subject: trimmedSubject, body: html };
    if (cc.length > 0) request.cc = recipientListText(cc);
    if (bcc.length > 0) request.bcc = recipientListText(bcc);
    if (attachments.length > 0)
      request.attachments = attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.contentBase64 }));
    if (mode === "forward")
      request.forwardOriginalAttachments = originalAttachments.map((a) => ({
        providerAttachmentId: a.providerAttachmentId,
        filename: a.name,
        mimeType: a.mimeType,
      }));
    if (pendingSchedule) request.scheduleAt = pendingSchedule.at;
    if (remindAt !== undefined) request.remindAt = remindAt;
    return request;
  };

  // The stored draft stays: the frame deletes it once the send went out, was queued or scheduled,
  // so a crash or a failed send within the undo period loses nothing.
  const send = (remindAt?: number): boolean => {
    if (!ready) return false;
    props.onSend(buildRequest(remindAt));
    setPendingSchedule(null);
    return true;
  };

  // Key handlers registered outside React read the latest render through this.
  const latest = useRef({ send, trimmedSubject, minimized, auto, aiMenuOpen, scheduleOpen, remindOpen, signatureMenuOpen, onClose, props });
  latest.current = { send, trimmedSubject, minimized, auto, aiMenuOpen, scheduleOpen, remindOpen, signatureMenuOpen, onClose, props };

  const sendThen = (kind: "archive" | "snooze") => {
    latest.current.send();
    latest.current.props.onAfterSend?.(kind, latest.current.trimmedSubject);
  };

  const onScheduleOpen = useCallback((open: boolean) => {
    if (open) setRemindOpen(false);
    setScheduleOpen(open);
  }, []);
  const openSchedule = () => onScheduleOpen(true);

  // Escape closes the window only when no pop-up takes it; the pop-ups close themselves on it.
  // Decided before any of them sees the key: a pop-up closed by an earlier listener has already
  // rendered as closed by the time the key bubbles up.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      const now = latest.current;
      if (now.minimized) return;
      if (now.auto.open || now.aiMenuOpen || now.scheduleOpen || now.remindOpen) return;
      // The lists that close themselves on Escape take it too: closing the window on it would
      // throw away the reply (the frame deletes its draft).
      if (dialogRef.current?.querySelector(OWN_ESCAPE_POPUPS)) return;
      if (now.signatureMenuOpen) {
        setSignatureMenuOpen(false);
        return;
      }
      now.onClose();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  const onRemindOpen = useCallback((open: boolean) => {
    if (open) setScheduleOpen(false);
    setRemindOpen(open);
  }, []);

  // Autosave: a pause of 1.5 s after the last change stores the window, or removes an empty one.
  useDraftAutosave(
    Boolean(accountId && draftId),
    REPLY_DRAFT_AUTOSAVE_MS,
    [to, cc, bcc, showCc, showBcc, subject, attachments, mode, body.changes, accountId, draftId, original],
    () => {
      if (!accountId || !draftId) return;
      const keep = bodyHoldsText(body.latest.current) || attachments.length > 0;
      const payload: ReplyDraftPayload = {
        to,
        cc,
        bcc,
        showCc,
        showBcc,
        subject,
        bodyHtml: body.latest.current,
        attachments: draftAttachments(attachments),
        reply: { mode, original },
      };
      writeComposerDraft(draftId, accountId, payload, keep, isMounted, "replyForward");
    },
  );

  const files = useComposerFiles(
    attachments,
    setAttachments,
    "rf-att",
    (n, m) => t("GBBGnk", { 0: n, 1: m }),
    isMounted,
  );
  const addFiles = (picked: File[]) => files.addFiles(picked);
  const { isDragging, dropHandlers } = useAttachmentDrop(addFiles);

  const openBytes = async (name: string, attachmentId: string, messageId: string, bytes: () => Promise<Uint8Array>) => {
    try {
      await openAttachmentCopy({ accountId: accountId ?? "", messageId, attachmentId, name, bytes: await bytes() });
    } catch (err) {
      toastHub.push({ kind: "error", title: t("qNduXo"), body: errorMessage(err) });
    }
  };

  const openAdded = (a: ComposeAttachment) =>
    void openBytes(a.filename, a.id, draftId ?? original.messageId, () => Promise.resolve(decodeAttachmentData(a.contentBase64)));

  const openOriginal = (a: OriginalAttachment) =>
    void openBytes(a.name, a.id, original.messageId, () => {
      const providerId = a.providerAttachmentId;
      if (!providerId || !accountId) return Promise.reject(new Error(t("BNYe-w")));
      const known = downloads.current.get(a.id);
      if (known) return known;
      // One download per attachment serves every click for the window's life; a failed one is
      // forgotten so the next click tries again.
      const started = downloadAttachmentBytes(accountId, original.messageId, { providerAttachmentId: providerId });
      downloads.current.set(a.id, started);
      started.catch(() => downloads.current.delete(a.id));
      return started;
    });

  const firstName = snippetFirstName(to[0], original.fromName, t("33NFZa"));
  const acceptSnippet = (snippet: Snippet) => auto.acceptAt(fillSnippetFirstName(snippet, firstName));

  const onEditorKey = (event: KeyboardEvent): boolean =>
    handleComposerEditorKey(event, { auto, acceptSnippet, sendThen, editor, actionBar: actionBarRef });

  const onWindowKey = (event: ReactKeyboardEvent) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || isEditableTarget(event.target)) return;
    event.preventDefault();
    if (event.shiftKey) openSchedule();
    else send();
  };

  const onSendButton = (sendMode: SendMode) => {
    send();
    const action = afterSendAction(sendMode);
    if (action) props.onAfterSend?.(action, trimmedSubject);
  };

  const focusEditorSoon = () => requestAnimationFrame(() => editorHandle.current?.focus());

  const startDrag = (event: ReactMouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest(NO_DRAG_TARGET)) return;
    const dialog = dialogRef.current;
    if (!dialog) return;
    event.preventDefault();
    const rect = dialog.getBoundingClientRect();
    const offsetX = event.clientX - rect.left;
    const offsetY = event.clientY - rect.top;
    setPosition({ x: rect.left, y: rect.top });
    const onMove = (move: MouseEvent) => {
      const width = dialog.offsetWidth;
      setPosition({
        x: Math.max(EDGE, Math.min(window.innerWidth - width - EDGE, move.clientX - offsetX)),
        y: Math.max(EDGE, Math.min(window.innerHeight - 48, move.clientY - offsetY)),
      });
    };
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  const signatureHtml = useMemo(() => (signature ? sanitizeMailHtml(signature.body_html) : ""), [signature]);
  const scheduleLabel = pendingSchedule?.label ?? null;
  const senderName = original.fromName || original.fromEmail;
  const tabs: { key: ReplyMode; label: string; Icon: typeof Reply }[] = [
    { key: "reply", label: t("gmBXrD"), Icon: Reply },
    { key: "replyAll", label: t("Y7Tmlq"), Icon: ReplyAll },
    { key: "forward", label: t("yYQPOR"), Icon: Forward },
  ];
  const hasStrip = originalAttachments.length > 0 || attachments.length > 0 || files.error !== null;

  const sizeClass = expanded ? " is-expanded" : "";
  const placed = position ? { position: "fixed" as const, left: position.x, top: position.y, margin: 0 } : undefined;

  return (
    <>
      {minimized && <MinimizedCard subject={subject} recipients={to} onRestore={onMinimize} onClose={onClose} />}
      <div className="v2-rf-overlay" style={minimized ? { display: "none" } : undefined}>
        <div
          ref={dialogRef}
          className={`v2-compose v2-popover v2-anim-in v2-rf-dialog${sizeClass}`}
          role="dialog"
          aria-modal="true"
          aria-label={t("Qyo4WA")}
          style={placed}
          onKeyDown={onWindowKey}
          {...dropHandlers}
        >
          <DropOverlay show={isDragging} />
          <div className="v2-rf-header" onMouseDown={startDrag}>
            <div className="v2-rf-header-main">
              <div className="v2-rf-title">{original.subject}</div>
              <div className="v2-rf-meta">
                <Avatar email={original.fromEmail} name={senderName} accountId={accountId ?? undefined} size="sm" />
                <span className="v2-rf-sender">{senderName}</span>
                <span className="v2-rf-dot" aria-hidden>
                  ·
                </span>
                <span>{t("Kqg0-5", { 0: original.messageCount })}</span>
                <span className="v2-rf-dot" aria-hidden>
                  ·
                </span>
                <span>{t("W3R7HV", { 0: original.dateLabel })}</span>
              </div>
            </div>
            {scheduleLabel && <SchedulePill label={scheduleLabel} onCancel={() => setPendingSchedule(null)} />}
            <button
              type="button"
              className="v2-compose-icon-btn"
              title={expanded ? t("FWZLcN") : t("nwHAyH")}
              aria-label={expanded ? t("FWZLcN") : t("nwHAyH")}
              onClick={() => setExpanded((e) => !e)}
            >
              {expanded ? <Minimize2 size={15} aria-hidden /> : <Maximize2 size={15} aria-hidden />}
            </button>
            {onMinimize && (
              <button type="button" className="v2-compose-icon-btn" title={t("3zxjFh")} aria-label={t("3zxjFh")} onClick={onMinimize}>
                <Minus size={15} aria-hidden />
              </button>
            )}
            <button type="button" className="v2-compose-icon-btn" title={t("Bzb2vQ")} aria-label={t("bc0dE7")} onClick={onClose}>
              <X size={15} aria-hidden />
            </button>
          </div>

          <div className="v2-rf-scroll">
            <div className="v2-rf-tabs" role="tablist" aria-label={t("JNvUWB")}>
              {tabs.map(({ key, label, Icon }) => (
                <button
                  key={key}
                  type="button"
                  role="tab"
                  aria-selected={mode === key}
                  className={`v2-rf-tab${mode === key ? " is-active" : ""}`}
                  onClick={() => setMode(key)}
                >
                  <Icon size={13} aria-hidden />
                  {label}
                </button>
              ))}
            </div>
            <div className="v2-compose-subject">
              <input
                className="v2-compose-subject-input"
                value={subject}
                placeholder={t("0f4hVS")}
                aria-label={t("0f4hVS")}
                onChange={(e) => setSubject(e.target.value)}
              />
            </div>
            <RecipientGroup
              to={to}
              cc={cc}
              bcc={bcc}
              onTo={setTo}
              onCc={setCc}
              onBcc={setBcc}
              showCc={showCc}
              showBcc={showBcc}
              onShowCc={() => setShowCc(true)}
              onShowBcc={() => setShowBcc(true)}
              accountId={accountId}
              toClassName="v2-rf-to"
            />
            <AiUndoBanner state={undo.state} onUndo={ai.undoChange} onDismiss={undo.clear} />
            <div className="v2-rf-body">
              <RichTextEditor
                ref={editorHandle}
                className="v2-compose-body-editor"
                placeholder={mode === "forward" ? t("gXwif8") : t("TavJOG")}
                onReady={setEditor}
                onChange={body.onChange}
                onSubmit={() => send()}
                onSubmitSchedule={openSchedule}
                onKeyDown={onEditorKey}
              />
              {signature && <div className="v2-signature-preview" dangerouslySetInnerHTML={{ __html: signatureHtml }} />}
            </div>
            {hasStrip && (
              <div className="v2-rf-attachments">
                {originalAttachments.map((a) => (
                  <AttachmentChip
                    key={`orig-${a.id}`}
                    name={a.name}
                    mime={a.mimeType}
                    size={a.size}
                    onOpen={a.providerAttachmentId ? () => openOriginal(a) : undefined}
                    onRemove={() => setOriginalAttachments((list) => list.filter((x) => x.id !== a.id))}
                  />
                ))}
                {attachments.map((a) => (
                  <AttachmentChip
                    key={a.id}
                    name={a.filename}
                    mime={a.mimeType}
                    size={a.size}
                    onOpen={() => openAdded(a)}
                    onRemove={() => {
                      setAttachments((list) => list.filter((x) => x.id !== a.id));
                      files.clearError();
                    }}
                  />
                ))}
                {files.error && (
                  <span className="v2-rf-attach-error" role="alert">
                    {files.error}
                  </span>
                )}
              </div>
            )}
            <div className="v2-rf-quoted">
              <QuotedOriginal orig={original} accountId={accountId} message={props.originalMessage ?? null} mode={mode} />
            </div>
          </div>

          <div ref={actionBarRef} className="v2-rf-actions" role="toolbar" aria-label={t("MLHmAq")} onKeyDown={onRoving}>
            <ComposerAssistButtons
              auto={auto}
              snippets={snippets}
              onPickSnippet={acceptSnippet}
              onOpenTemplatesSettings={onOpenTemplatesSettings}
              ai={ai}
              rewriteOpen={aiMenuOpen}
              onRewriteOpenChange={setAiMenuOpen}
              draftWriter={onGenerateDraft}
              draftRequest={() => ({ subject: trimmedSubject, recipients: to.map((r) => r.email) })}
              draftTitle={t("b4wGJK")}
              focusEditor={focusEditorSoon}
              iconSize={15}
            />
            <AttachFilesButton
              count={attachments.length}
              moreLabel={t("5VZPvR", { 0: attachments.length })}
              onFiles={(files) => void addFiles(files)}
              iconSize={15}
            />
            {signatures.length > 0 && (
              <SignatureMenuButton
                signatures={signatures}
                chosen={signature}
                onChoose={setSignature}
                open={signatureMenuOpen}
                onOpenChange={setSignatureMenuOpen}
                iconSize={15}
              />
            )}
            <div className="v2-compose-spacer" />
            <ScheduleSendButton
              pendingLabel={scheduleLabel}
              open={scheduleOpen}
              onOpenChange={onScheduleOpen}
              onPick={(at, label) => {
                setPendingSchedule({ at, label });
                setScheduleOpen(false);
              }}
              onCancel={() => setPendingSchedule(null)}
              armedClass="is-active"
              iconSize={15}
            />
            <RemindButton open={remindOpen} onOpenChange={onRemindOpen} onPick={(at) => send(at)} title={t("Lq3ebV")} iconSize={15} />
            <SendButton disabled={!ready} scheduleLabel={scheduleLabel} onSend={onSendButton} />
          </div>
        </div>
      </div>
    </>
  );
}

/** One component under both names: the frame mounts it as the modal. */
export const ReplyForwardModal = ReplyForwardComposer;

interface MinimizedCardProps {
  subject: string;
  recipients: readonly Recipient[];
  onRestore?: () => void;
  onClose(): void;
}

function MinimizedCard({ subject, recipients, onRestore, onClose }: MinimizedCardProps) {
  const t = useT();
  const first = recipients[0];
  const firstWord = first ? (first.name.trim().split(/\s+/)[0] ?? "") || first.email : "";
  const more = recipients.length - 1;
  return (
    <div
      className="v2-popover v2-anim-in v2-rf-minimized"
      title={t("LA3b0I")}
      role="button"
      tabIndex={0}
      onClick={onRestore}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onRestore?.();
        }
      }}
    >
      <Forward size={14} aria-hidden className="v2-rf-minimized-icon" />
      <div className="v2-rf-minimized-text">
        <div className="v2-rf-minimized-subject">{subject.trim() || t("_pHokT")}</div>
        <div className="v2-rf-minimized-to">
          {first ? t("3vD58E", { 0: firstWord }) : t("5bBnfI")}
          {more > 0 ? ` +${more}` : ""}
        </div>
      </div>
      <Maximize2 size={13} aria-hidden className="v2-rf-minimized-icon" />
      <button
        type="button"
        className="v2-compose-icon-btn"
        aria-label={t("bc0dE7")}
        title={t("bc0dE7")}
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      >
        <X size={13} aria-hidden />
      </button>
    </div>
  );
}
