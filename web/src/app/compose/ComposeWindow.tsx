/**
 * The floating window in which the user writes a new message. It never sends by itself: it hands
 * the finished message to the frame, which holds it behind the undo bar and sends it. Meanwhile the
 * window keeps a crash-safe copy of itself in the compose-draft store under its `draftId`.
 */
import type { Editor } from "@tiptap/core";
import { Maximize2, Minimize2, Minus, X } from "lucide-react";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { draftIsEmpty, unmarkDraftDiscarded } from "../../core/data/composeDrafts";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { sanitizeMailHtml } from "../../kit/sanitize/sanitizeHtml";
import { useT } from "../../locales";
import { decodeAttachmentData, openAttachmentCopy } from "../reading/attachmentOpen";
import { useFocusTrap } from "../shared/useFocusTrap";
import { AiUndoBanner } from "./ai/AiUndoBanner";
import { useAiAssist, type AiDraftWriter } from "./ai/useAiAssist";
import { useAiUndo } from "./ai/useAiUndo";
import { AttachFilesButton } from "./AttachFilesButton";
import { ComposerAssistButtons } from "./ComposerAssistButtons";
import { draftAttachments, restoredAttachments, type ComposeAttachment, type ComposeDraftPayload, type Recipient } from "./composeRecords";
import {
  afterSendAction,
  handleComposerEditorKey,
  RecipientGroup,
  RemindButton,
  SchedulePill,
  signatureBlock,
  SignatureMenuButton,
  useComposerFiles,
  useComposerBody,
  useComposerSignatures,
  useDraftAutosave,
  useMountedFlag,
  writeComposerDraft,
} from "./composerParts";
import { attachmentTypeStyle, formatChipSize } from "./controls/attachmentTypes";
import { SendButton, type SendMode } from "./controls/SendButton";
import { DEFAULT_SNIPPETS } from "./controls/snippets";
import { DropOverlay } from "./DropOverlay";
import { RichTextEditor, type RichTextEditorHandle } from "./editor/RichTextEditor";
import { useRovingButtons } from "./popoverHelpers";
import { recipientListText } from "./recipientInput";
import { ScheduleSendButton } from "./ScheduleSendButton";
import { fillSnippetFirstName, type Snippet, snippetFirstName } from "./snippets/snippetText";
import { useSnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import { useAttachmentDrop } from "./useAttachmentDrop";
import type { NewMessageSend } from "./useSendActions";

export type ComposeRecipient = Recipient;

/** A compose window's rectangle, in CSS pixels. */
export interface ComposeRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What a compose window may start with: a restored draft, or a message a mailto link prepared. */
export type ComposeDraft = ComposeDraftPayload;

/** A finished message as the window hands it over; `draftId` names the draft row it came from. */
export interface ComposeSend extends NewMessageSend {
  draftId: string;
  /** Ms since the epoch; only from "remind me if no reply". */
  remindAt?: number;
}

export interface ComposeWindowProps {
  draftId: string;
  initialDraft?: ComposeDraft;
  position: ComposeRect;
  minimized?: boolean;
  onMove(position: ComposeRect): void;
  onMinimize(): void;
  /** Close and throw away: the frame removes the window and deletes its stored draft. */
  onDiscard(): void;
  accountId: string | null;
  /** Absent means the built-in snippets. */
  snippets?: readonly Snippet[];
  onOpenTemplatesSettings?: () => void;
  /** Without it there is no AI-draft button. */
  onGenerateDraft?: AiDraftWriter;
  onSend(send: ComposeSend): void;
  onAfterSend?: (action: "archive" | "snooze", subject: string) => void;
}
export type FloatingComposerProps = ComposeWindowProps;

export const COMPOSE_DRAFT_AUTOSAVE_MS = 1500;
const NO_DRAG_TARGET = 'button, input, textarea, [contenteditable="true"], [role="combobox"]';
const EDGE = 8;

/** The frame's rectangle for a new window: large, centred in a viewport of the given size. */
export function defaultComposeRect(viewportWidth: number, viewportHeight: number): ComposeRect {
  return centredRect(viewportWidth, viewportHeight, Math.min(1080, 0.92 * viewportWidth), Math.min(880, 0.88 * viewportHeight));
}

/** The zoomed-out rectangle: a smaller window in the middle of the viewport. */
export function zoomedOutRect(viewportWidth: number, viewportHeight: number): ComposeRect {
  return centredRect(viewportWidth, viewportHeight, Math.min(720, 0.7 * viewportWidth), Math.min(620, 0.75 * viewportHeight));
}

function centredRect(viewportWidth: number, viewportHeight: number, width: number, height: number): ComposeRect {
  const w = Math.round(width);
  const h = Math.round(height);
  return { x: Math.round((viewportWidth - w) / 2), y: Math.round((viewportHeight - h) / 2), w, h };
}

/**
 * Where a drag puts the window's corner. The left and top bounds win over the right and bottom
 * ones, so a window wider than the viewport keeps its header reachable.
 */
export function clampDragPosition(
  pointer: { x: number; y: number },
  offset: { x: number; y: number },
  width: number,
  viewport: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(EDGE, Math.min(viewport.width - width - EDGE, pointer.x - offset.x)),
    y: Math.max(EDGE, Math.min(viewport.height - 48, pointer.y - offset.y)),
  };
}


const isEditableBody = (target: EventTarget | null): boolean =>
  target instanceof HTMLElement && (target.isContentEditable || target.closest('[contenteditable="true"]') !== null);

interface PendingSchedule {
  at: number;
  label: string;
}

export function ComposeWindow(props: ComposeWindowProps) {
  const t = useT();
  const { draftId, initialDraft, position, minimized = false, onMove, onMinimize, onDiscard, accountId, onGenerateDraft } = props;
  const snippets = props.snippets ?? DEFAULT_SNIPPETS;

  const [opening] = useState(() => ({
    attachments: restoredAttachments(initialDraft?.attachments ?? []),
    body: initialDraft?.bodyHtml ?? "",
  }));
  const [to, setTo] = useState<Recipient[]>(initialDraft?.to ?? []);
  const [cc, setCc] = useState<Recipient[]>(initialDraft?.cc ?? []);
  const [bcc, setBcc] = useState<Recipient[]>(initialDraft?.bcc ?? []);
  const [showCc, setShowCc] = useState(initialDraft?.showCc ?? false);
  const [showBcc, setShowBcc] = useState(initialDraft?.showBcc ?? false);
  const [subject, setSubject] = useState(initialDraft?.subject ?? "");
  const [attachments, setAttachments] = useState<ComposeAttachment[]>(opening.attachments);

  const [signatureMenuOpen, setSignatureMenuOpen] = useState(false);
  const [aiMenuOpen, setAiMenuOpen] = useState(false);
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const [remindOpen, setRemindOpen] = useState(false);
  const [pendingSchedule, setPendingSchedule] = useState<PendingSchedule | null>(null);
  const [zoomedOut, setZoomedOut] = useState(false);
  const beforeZoom = useRef<ComposeRect | null>(null);

  const editorHandle = useRef<RichTextEditorHandle | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const windowRef = useRef<HTMLDivElement>(null);
  const subjectRef = useRef<HTMLInputElement>(null);
  const actionBarRef = useRef<HTMLDivElement>(null);
  const isMounted = useMountedFlag();

  const auto = useSnippetAutocomplete(editor, snippets);
  const undo = useAiUndo();
  const ai = useAiAssist({
    target: () => editorHandle.current,
    undo,
    onError: (err) => console.warn("[compose] AI action failed:", err),
  });
  const body = useComposerBody(opening.body, editor, editorHandle, undo.noteUserEdit);
  const onRoving = useRovingButtons(actionBarRef);

  // An id thrown away earlier in this run may be stored again by this window.
  useEffect(() => {
    unmarkDraftDiscarded(draftId);
  }, [draftId]);

  const { signatures, chosen: signature, choose: setSignature } = useComposerSignatures(accountId, "new", "compose");

  // The subject comes first: the window opens, and comes back from its tab, with the caret there.
  useEffect(() => {
    if (!minimized) subjectRef.current?.focus();
  }, [minimized]);

  useFocusTrap(windowRef, !minimized);

  const trimmedSubject = subject.trim();
  const ready = to.length > 0 && (trimmedSubject !== "" || body.hasText);

  // The stored draft stays: the frame deletes it once the send went out, was queued or scheduled.
  const send = (remindAt?: number): boolean => {
    if (!ready) return false;
    const html = (editorHandle.current?.getHTML() ?? body.latest.current) + signatureBlock(signature);
    const request: ComposeSend = {
      draftId,
      to: recipientListText(to),
      subject: trimmedSubject,
      body: html,
      attachments: attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.contentBase64 })),
    };
    if (cc.length > 0) request.cc = recipientListText(cc);
    if (bcc.length > 0) request.bcc = recipientListText(bcc);
    if (pendingSchedule) request.scheduleAt = pendingSchedule.at;
    if (remindAt !== undefined) request.remindAt = remindAt;
    props.onSend(request);
    setPendingSchedule(null);
    return true;
  };

  // The after-send call goes out even when nothing was ready to send: the user asked for it.
  const sendThen = (kind: "archive" | "snooze") => {
    send();
    props.onAfterSend?.(kind, trimmedSubject);
  };

  const onScheduleOpen = useCallback((open: boolean) => {
    if (open) setRemindOpen(false);
    setScheduleOpen(open);
  }, []);
  const openSchedule = () => onScheduleOpen(true);

  const onRemindOpen = useCallback((open: boolean) => {
    if (open) setScheduleOpen(false);
    setRemindOpen(open);
  }, []);

  // A pause of 1.5 s after the last change stores the window, or removes a window left empty.
  useDraftAutosave(Boolean(accountId), COMPOSE_DRAFT_AUTOSAVE_MS, [to, cc, bcc, showCc, showBcc, subject, attachments, body.changes, accountId, draftId], () => {
    if (!accountId) return;
    const payload: ComposeDraftPayload = {
      to,
      cc,
      bcc,
      showCc,
      showBcc,
      subject,
      bodyHtml: body.latest.current,
      attachments: draftAttachments(attachments),
    };
    writeComposerDraft(draftId, accountId, payload, !draftIsEmpty(payload), isMounted, "compose");
  });

  const files = useComposerFiles(
    attachments,
    setAttachments,
    "compose-att",
    (name, msg) => t("mc4tYb", { 0: name, msg }),
    isMounted,
  );
  const addFiles = (picked: File[]) => files.addFiles(picked);
  const { isDragging, dropHandlers } = useAttachmentDrop(addFiles);

  const openAttachment = async (a: ComposeAttachment) => {
    try {
      const bytes = decodeAttachmentData(a.contentBase64);
      await openAttachmentCopy({ accountId: accountId ?? "", messageId: draftId, attachmentId: a.id, name: a.filename, bytes });
    } catch (err) {
      toastHub.push({ kind: "error", title: t("qNduXo"), body: errorMessage(err) });
    }
  };
  const removeAttachment = (id: string) => {
    setAttachments((list) => list.filter((x) => x.id !== id));
    files.clearError();
  };

  const firstName = snippetFirstName(to[0], null, t("33NFZa"));
  const acceptSnippet = (snippet: Snippet) => auto.acceptAt(fillSnippetFirstName(snippet, firstName));

  const onEditorKey = (event: KeyboardEvent): boolean =>
    handleComposerEditorKey(event, { auto, acceptSnippet, sendThen, editor, actionBar: actionBarRef });

  const onWindowKey = (event: ReactKeyboardEvent) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || isEditableBody(event.target)) return;
    event.preventDefault();
    if (event.shiftKey) openSchedule();
    else send();
  };

  const onSubjectKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    if (event.key !== "ArrowRight" || input.selectionStart !== input.selectionEnd || input.selectionEnd !== input.value.length) return;
    const toInput = windowRef.current?.querySelector<HTMLInputElement>(".v2-cw-to .v2-recip-input");
    if (!toInput) return;
    event.preventDefault();
    toInput.focus();
  };

  const onSendButton = (mode: SendMode) => {
    send();
    const action = afterSendAction(mode);
    if (action) props.onAfterSend?.(action, trimmedSubject);
  };

  const toggleZoom = () => {
    const viewport = { w: window.innerWidth, h: window.innerHeight };
    if (zoomedOut) {
      onMove(beforeZoom.current ?? defaultComposeRect(viewport.w, viewport.h));
      beforeZoom.current = null;
      setZoomedOut(false);
    } else {
      beforeZoom.current = position;
      onMove(zoomedOutRect(viewport.w, viewport.h));
      setZoomedOut(true);
    }
  };

  // The frame owns the rectangle: a drag only asks for new corners, the size stays.
  const latestPosition = useRef(position);
  latestPosition.current = position;
  const startDrag = (event: ReactMouseEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest(NO_DRAG_TARGET)) return;
    event.preventDefault();
    const offset = { x: event.clientX - position.x, y: event.clientY - position.y };
    const onMouseMove = (move: MouseEvent) => {
      const { w, h } = latestPosition.current;
      const corner = clampDragPosition({ x: move.clientX, y: move.clientY }, offset, w, {
        width: window.innerWidth,
        height: window.innerHeight,
      });
      onMove({ ...corner, w, h });
    };
    const onMouseUp = () => {
      document.removeEventListener("mousemove", onMouseMove);
      document.removeEventListener("mouseup", onMouseUp);
    };
    document.addEventListener("mousemove", onMouseMove);
    document.addEventListener("mouseup", onMouseUp);
  };

  const signatureHtml = useMemo(() => (signature ? sanitizeMailHtml(signature.body_html) : ""), [signature]);
  const scheduleLabel = pendingSchedule?.label ?? null;
  const focusEditorSoon = () => requestAnimationFrame(() => editorHandle.current?.focus());

  return (
    <div
      ref={windowRef}
      className="v2-compose v2-popover v2-anim-in v2-cw"
      role={minimized ? undefined : "dialog"}
      aria-modal={minimized ? undefined : true}
      aria-label={t("FC5kNc")}
      aria-hidden={minimized || undefined}
      style={{ left: position.x, top: position.y, width: position.w, height: position.h, display: minimized ? "none" : undefined }}
      onKeyDown={onWindowKey}
      {...dropHandlers}
    >
      <DropOverlay show={isDragging} />
      <div className="v2-cw-header" onMouseDown={startDrag}>
        <span className="v2-cw-title">{t("Shf99p")}</span>
        {scheduleLabel && <SchedulePill label={scheduleLabel} onCancel={() => setPendingSchedule(null)} />}
        <div className="v2-compose-spacer" />
        <button
          type="button"
          className="v2-compose-icon-btn"
          title={zoomedOut ? t("nwHAyH") : t("FWZLcN")}
          aria-label={zoomedOut ? t("nwHAyH") : t("FWZLcN")}
          onClick={toggleZoom}
        >
          {zoomedOut ? <Maximize2 size={15} aria-hidden /> : <Minimize2 size={15} aria-hidden />}
        </button>
        <button type="button" className="v2-compose-icon-btn" title={t("3zxjFh")} aria-label={t("3zxjFh")} onClick={onMinimize}>
          <Minus size={15} aria-hidden />
        </button>
        <button type="button" className="v2-compose-icon-btn" title={t("bc0dE7")} aria-label={t("bc0dE7")} onClick={onDiscard}>
          <X size={15} aria-hidden />
        </button>
      </div>

      <div className="v2-rf-scroll v2-cw-scroll">
        <div className="v2-compose-subject">
          <input
            ref={subjectRef}
            className="v2-compose-subject-input"
            value={subject}
            placeholder={t("0f4hVS")}
            aria-label={t("0f4hVS")}
            onChange={(e) => setSubject(e.target.value)}
            onKeyDown={onSubjectKey}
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
          toClassName="v2-cw-to"
        />
        <AiUndoBanner state={undo.state} onUndo={ai.undoChange} onDismiss={undo.clear} />
        <div className="v2-cw-body">
          <RichTextEditor
            ref={editorHandle}
            className="v2-compose-body-editor"
            placeholder={t("RWFXti")}
            onReady={setEditor}
            onChange={body.onChange}
            onSubmit={() => send()}
            onSubmitSchedule={openSchedule}
            onKeyDown={onEditorKey}
          />
          {signature && <div className="v2-signature-preview" dangerouslySetInnerHTML={{ __html: signatureHtml }} />}
        </div>
        {(attachments.length > 0 || files.error !== null) && (
          <div className="v2-rf-attachments v2-cw-attachments">
            {attachments.map((a) => (
              <ComposeChip key={a.id} attachment={a} onOpen={() => void openAttachment(a)} onRemove={() => removeAttachment(a.id)} />
            ))}
            {files.error && (
              <span className="v2-rf-attach-error" role="alert">
                {files.error}
              </span>
            )}
          </div>
        )}
      </div>

      <div ref={actionBarRef} className="v2-rf-actions v2-cw-actions" role="toolbar" aria-label={t("AiyFJA")} onKeyDown={onRoving}>
        <ComposerAssistButtons
          auto={auto}
          snippets={snippets}
          onPickSnippet={acceptSnippet}
          onOpenTemplatesSettings={props.onOpenTemplatesSettings}
          ai={ai}
          rewriteOpen={aiMenuOpen}
          onRewriteOpenChange={setAiMenuOpen}
          draftWriter={onGenerateDraft}
          draftRequest={() => ({ subject: trimmedSubject, recipients: to.map((r) => r.email) })}
          draftTitle={t("J8Jqjy")}
          focusEditor={focusEditorSoon}
          iconSize={15}
        />
        <AttachFilesButton
          count={attachments.length}
          moreLabel={t("IX_in1", { 0: attachments.length })}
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
            console.log(`[ui-v2] Schemaläggning armerad: ${label}`);
          }}
          onCancel={() => setPendingSchedule(null)}
          armedClass="is-active"
          iconSize={15}
        />
        <RemindButton
          open={remindOpen}
          onOpenChange={onRemindOpen}
          onPick={(at, label) => {
            send(at);
            console.log(`[ui-v2] Påminnelse satt: ${label}`);
          }}
          iconSize={15}
        />
        <SendButton disabled={!ready} scheduleLabel={scheduleLabel} onSend={onSendButton} />
      </div>
    </div>
  );
}

/** One component under both names: the frame mounts it as the floating composer. */
export const FloatingComposer = ComposeWindow;

interface ComposeChipProps {
  attachment: ComposeAttachment;
  onOpen(): void;
  onRemove(): void;
}

function ComposeChip({ attachment, onOpen, onRemove }: ComposeChipProps) {
  const t = useT();
  const { filename, mimeType, size } = attachment;
  const { background, foreground, Icon } = attachmentTypeStyle(filename, mimeType);
  const sizeText = formatChipSize(size);
  return (
    <span className="v2-attach-chip v2-cw-chip" title={`${filename} (${sizeText})`}>
      <button type="button" className="v2-cw-chip-open" title={t("xblB-B", { 0: filename })} onClick={onOpen}>
        <span className="v2-attach-chip-icon" style={{ background, color: foreground }} aria-hidden>
          <Icon size={13} />
        </span>
        <span className="v2-attach-chip-name">{filename}</span>
        <span className="v2-attach-chip-size">{sizeText}</span>
      </button>
      <button type="button" className="v2-attach-chip-remove" aria-label={t("MPSHs_", { 0: filename })} title={t("cnXyg-")} onClick={onRemove}>
        <X size={12} aria-hidden />
      </button>
    </span>
  );
}
