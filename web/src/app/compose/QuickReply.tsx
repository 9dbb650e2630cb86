/**
 * The reply box under an open conversation. It writes and hands over; the frame builds and sends.
 * Unsent text is kept per conversation for the window's life, so leaving a thread and coming back
 * finds the reply where it was left.
 */
import type { Editor } from "@tiptap/core";
import { Lock, Maximize2, Paperclip, Reply, X } from "lucide-react";
import { useCallback, useImperativeHandle, useRef, useState, type Ref } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import { errorMessage } from "../../core/errors/classifyError";
import { useT } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { AiUndoBanner } from "./ai/AiUndoBanner";
import { useAiAssist } from "./ai/useAiAssist";
import { useAiUndo } from "./ai/useAiUndo";
import { AttachFilesButton } from "./AttachFilesButton";
import { composeAttachmentFromFile, formatAttachmentSize, MAX_COMPOSER_ATTACHMENT_BYTES } from "./attachmentFiles";
import { ComposerAssistButtons } from "./ComposerAssistButtons";
import type { ComposeAttachment } from "./composeRecords";
import { SendButton, type SendMode } from "./controls/SendButton";
import { DEFAULT_SNIPPETS, fillSnippetSender } from "./controls/snippets";
import { DropOverlay } from "./DropOverlay";
import { RichTextEditor, type RichTextEditorHandle } from "./editor/RichTextEditor";
import { MailNotesPanel } from "./MailNotesPanel";
import { focusActionsFromEditorEnd, useRovingButtons } from "./popoverHelpers";
import { fillSnippetFirstName, type Snippet } from "./snippets/snippetText";
import { useSnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import { ScheduleSendButton } from "./ScheduleSendButton";
import { useAttachmentDrop } from "./useAttachmentDrop";
import { editorHoldsText } from "../../kit/editor/holdsText";

/** A file attached to a quick reply; its id starts "qr-att-". */
export type ReplyAttachment = ComposeAttachment;

/** What the reading pane can ask of its reply box. */
export interface QuickReplyHandle {
  focus(): void;
  blur(): void;
  /** The pane opens and closes the box itself: these do nothing. */
  show(): void;
  hide(): void;
}

export type QuickReplyAfterSend = "archive" | "snooze";

export interface QuickReplyProps {
  ref?: Ref<QuickReplyHandle>;
  /** The first name used in the placeholder and in templates. */
  replyTo: string;
  /** Who the reply goes to, as text; `replyTo` when missing. */
  recipientsLabel?: string;
  replyMode: "reply" | "replyAll";
  /** Key of the unsent text kept for the window's life: the thread id. */
  draftKey?: string | null;
  noteAccountId?: string | null;
  noteThreadId?: string | null;
  noteMessageId?: string | null;
  snippets?: readonly Snippet[];
  onSend(html: string, scheduleAt: number | null, attachments: ReplyAttachment[] | null): void;
  onFocusChange?(focused: boolean): void;
  onDismiss(): void;
  onNavigateBack?(): void;
  /** Writes a draft for the thread; without it there is no draft button. */
  onGenerateDraft?(): Promise<string>;
  onOpenTemplatesSettings?(): void;
  onAfterSend?(action: QuickReplyAfterSend): void;
  onPromote?(html: string, attachments: ReplyAttachment[]): void;
}

const ATTACHMENT_ID_PREFIX = "qr-att";

/** The unsent text of each conversation, by draft key; one map per window. */
const unsentTexts = new Map<string, string>();

type Tab = "reply" | "note";

interface PendingSchedule {
  at: number;
  label: string;
}

const isBlank = (text: string) => text.trim() === "";
const isMod = (event: KeyboardEvent) => event.ctrlKey || event.metaKey;

/** The cursor stands before the first character of the text. */
function caretAtStart(editor: Editor | null): boolean {
  if (!editor) return false;
  const { selection } = editor.state;
  return selection.empty && selection.$from.pos <= 1;
}

export function QuickReply(props: QuickReplyProps) {
  const { ref, replyTo, replyMode, draftKey, onPromote, onGenerateDraft, onOpenTemplatesSettings } = props;
  const t = useT();
  const [tab, setTab] = useState<Tab>("reply");
  const [hasText, setHasText] = useState(false);
  const [attachments, setAttachments] = useState<ReplyAttachment[]>([]);
  const [attachError, setAttachError] = useState<string | null>(null);
  const [schedule, setSchedule] = useState<PendingSchedule | null>(null);
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const [rewriteOpen, setRewriteOpen] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);

  const editorHandle = useRef<RichTextEditorHandle | null>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  // What was attached, also between renders: two additions in a row count each other's files.
  const attached = useRef<ReplyAttachment[]>(attachments);
  attached.current = attachments;
  // A focus asked for before the editor exists is given when it does.
  const focusWhenReady = useRef(false);

  const latest = useRef(props);
  latest.current = props;

  const senderName = useAccountStore(
    (s) => s.accounts.find((a) => a.id === (props.noteAccountId ?? s.activeAccountId))?.displayName ?? null,
  );
  const snippets = props.snippets ?? DEFAULT_SNIPPETS;
  const auto = useSnippetAutocomplete(editor, snippets);
  const undo = useAiUndo();
  const ai = useAiAssist({ target: () => editorHandle.current, undo });

  const personalise = (snippet: Snippet) => fillSnippetSender(fillSnippetFirstName(snippet, replyTo), senderName);
  const acceptSnippet = (snippet: Snippet) => auto.acceptAt(personalise(snippet));

  const closeSchedule = useCallback(() => setScheduleOpen(false), []);
  const onToolbarKeyDown = useRovingButtons(toolbar);

  useImperativeHandle(
    ref,
    (): QuickReplyHandle => ({
      focus: () => {
        if (editorHandle.current?.getEditor()) editorHandle.current.focus();
        else focusWhenReady.current = true;
      },
      blur: () => editorHandle.current?.blur(),
      show: () => undefined,
      hide: () => undefined,
    }),
    [],
  );

  const clearComposer = () => {
    editorHandle.current?.clearContent();
    setAttachments([]);
    attached.current = [];
    setAttachError(null);
  };

  const send = () => {
    const handle = editorHandle.current;
    const text = handle?.getText() ?? "";
    const files = attached.current;
    if (isBlank(text) && files.length === 0) return;
    const { draftKey: key, onSend } = latest.current;
    if (key) unsentTexts.delete(key);
    onSend(handle?.getHTML() ?? "", schedule?.at ?? null, files.length > 0 ? files : null);
    clearComposer();
    setSchedule(null);
  };

  const sendThen = (after: QuickReplyAfterSend) => {
    send();
    latest.current.onAfterSend?.(after);
  };

  const onSendMode = (mode: SendMode) => {
    if (mode === "send-archive") sendThen("archive");
    else if (mode === "send-snooze") sendThen("snooze");
    else send();
  };

  const promote = () => {
    const handle = editorHandle.current;
    const html = handle && !isBlank(handle.getText()) ? handle.getHTML() : "";
    const files = attached.current;
    if (draftKey) unsentTexts.delete(draftKey);
    clearComposer();
    onPromote?.(html, files);
  };

  const addFilesNow = async (files: File[]) => {
    setAttachError(null);
    let total = attached.current.reduce((sum, a) => sum + a.size, 0);
    const read: ReplyAttachment[] = [];
    let error: string | null = null;
    for (const file of files) {
      if (total + file.size > MAX_COMPOSER_ATTACHMENT_BYTES) {
        error = t("0XriGg", { 0: file.name });
        continue;
      }
      try {
        read.push(await composeAttachmentFromFile(file, ATTACHMENT_ID_PREFIX));
        total += file.size;
      } catch (err) {
        error = t("mc4tYb", { 0: file.name, msg: errorMessage(err) });
      }
    }
    if (error !== null) setAttachError(error);
    if (read.length > 0) {
      attached.current = [...attached.current, ...read];
      setAttachments(attached.current);
    }
  };
  const addFiles = (files: File[]) => {
    const work = addFilesNow(files);
    startedInBackground(work);
    return work;
  };
  const { isDragging, dropHandlers } = useAttachmentDrop(addFiles);

  const onEditorChange = (html: string, text: string) => {
    const blank = !editorHoldsText(editorHandle.current?.getEditor(), text);
    setHasText(!blank);
    undo.noteUserEdit();
    const key = latest.current.draftKey;
    if (!key) return;
    if (blank) unsentTexts.delete(key);
    else unsentTexts.set(key, html);
  };

  const onEditorReady = (created: Editor) => {
    setEditor(created);
    const key = latest.current.draftKey;
    const saved = key ? unsentTexts.get(key) : undefined;
    if (saved !== undefined) created.commands.setContent(saved, { emitUpdate: true });
    if (focusWhenReady.current) {
      focusWhenReady.current = false;
      created.commands.focus("end");
    }
  };

  const onEditorKeyDown = (event: KeyboardEvent): boolean => {
    if (auto.onEditorKeyDown(event, acceptSnippet)) return true;
    if (focusActionsFromEditorEnd(event, editorHandle.current?.getEditor(), toolbar)) return true;
    const current = latest.current;
    if (event.key === "ArrowLeft" && !event.shiftKey && !isMod(event) && current.onNavigateBack) {
      if (caretAtStart(editorHandle.current?.getEditor() ?? null)) {
        event.preventDefault();
        editorHandle.current?.blur();
        current.onNavigateBack();
        return true;
      }
    }
    const key = event.key.toLowerCase();
    if (isMod(event) && !event.shiftKey && !event.altKey && (key === "e" || key === "h")) {
      event.preventDefault();
      sendThen(key === "e" ? "archive" : "snooze");
      return true;
    }
    if (event.key === "Escape") {
      // A menu open over the box takes the key (the press-outside hook closes it).
      if (rewriteOpen || scheduleOpen) return true;
      event.preventDefault();
      editorHandle.current?.blur();
      current.onDismiss();
      return true;
    }
    return false;
  };

  const focusEditor = () => editorHandle.current?.focus();

  const onScheduleOpen = useCallback(
    (open: boolean) => {
      if (open) {
        auto.close();
        setRewriteOpen(false);
      }
      setScheduleOpen(open);
    },
    [auto.close],
  );

  const pickSchedule = (at: number, label: string) => {
    setSchedule({ at, label });
    setScheduleOpen(false);
    console.log(`[ui-v2] Schemaläggning armerad: ${label}`);
  };

  const recipients = props.recipientsLabel || replyTo;
  const isNote = tab === "note";

  return (
    <div className={`v2-reply v2-reply-autosize${isNote ? " is-note-mode" : ""}`} {...dropHandlers}>
      <DropOverlay show={isDragging} />
      <div className="v2-reply-tabs">
        <div className="v2-reply-tabset" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={!isNote}
            className={`v2-reply-tab${!isNote ? " is-active" : ""}`}
            onClick={() => setTab("reply")}
          >
            <Reply size={12} aria-hidden />
            {t("YN9U7I")}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={isNote}
            className={`v2-reply-tab${isNote ? " is-active" : ""}`}
            onClick={() => setTab("note")}
          >
            <Lock size={12} aria-hidden className={isNote ? "v2-reply-lock is-gold" : "v2-reply-lock"} />
            {t("aabS9u")}
          </button>
        </div>
        {isNote ? (
          <span className="v2-reply-private-badge">
            <Lock size={10} aria-hidden />
            {t("02QhEB")}
          </span>
        ) : (
          <>
            <span className="v2-reply-recip">
              {replyMode === "replyAll" ? t("DztOmB") : t("LfCmxn")}
              <strong>{recipients}</strong>
            </span>
            {onPromote && (
              <button
                type="button"
                className="v2-compose-icon-btn v2-reply-popout"
                title={t("jzd3Jm")}
                aria-label={t("o6PWuI")}
                onClick={promote}
              >
                <Maximize2 size={13} aria-hidden />
              </button>
            )}
          </>
        )}
      </div>
      <div className={`v2-reply-body${isNote ? " is-note" : ""}`}>
        {isNote ? (
          <MailNotesPanel accountId={props.noteAccountId} threadId={props.noteThreadId} messageId={props.noteMessageId} />
        ) : (
          <>
            <AiUndoBanner state={undo.state} onUndo={ai.undoChange} onDismiss={undo.clear} />
            <RichTextEditor
              ref={editorHandle}
              className="v2-reply-autogrow-editor"
              placeholder={t("G03m4X", { replyTo })}
              onChange={onEditorChange}
              onReady={onEditorReady}
              onSubmit={send}
              onSubmitSchedule={() => setScheduleOpen(true)}
              onKeyDown={onEditorKeyDown}
              onFocus={() => latest.current.onFocusChange?.(true)}
              onBlur={() => latest.current.onFocusChange?.(false)}
            />
            {attachments.length > 0 && (
              <div className="v2-reply-attachments">
                {attachments.map((a) => (
                  <span key={a.id} className="v2-reply-attachment" title={a.filename}>
                    <Paperclip size={11} aria-hidden />
                    <span className="v2-reply-attachment-name">{a.filename}</span>
                    <span className="v2-reply-attachment-size">{formatAttachmentSize(a.size)}</span>
                    <button
                      type="button"
                      className="v2-reply-attachment-remove"
                      aria-label={t("MPSHs_", { 0: a.filename })}
                      title={t("cnXyg-")}
                      onClick={() => setAttachments((list) => (attached.current = list.filter((x) => x.id !== a.id)))}
                    >
                      <X size={11} aria-hidden />
                    </button>
                  </span>
                ))}
              </div>
            )}
            {attachError && (
              <div className="v2-reply-attach-error" role="alert">
                {attachError}
              </div>
            )}
          </>
        )}
      </div>
      {!isNote && (
        <div ref={toolbar} className="v2-reply-toolbar" role="toolbar" aria-label={t("MLHmAq")} onKeyDown={onToolbarKeyDown}>
          <ComposerAssistButtons
            auto={auto}
            snippets={snippets}
            onPickSnippet={acceptSnippet}
            onOpenTemplatesSettings={onOpenTemplatesSettings}
            ai={ai}
            rewriteOpen={rewriteOpen}
            onRewriteOpenChange={setRewriteOpen}
            onMenuOpen={closeSchedule}
            draftWriter={onGenerateDraft && (() => onGenerateDraft())}
            draftTitle={t("qUako9")}
            focusEditor={focusEditor}
            iconSize={14}
          />
          <AttachFilesButton
            count={attachments.length}
            moreLabel={t("IX_in1", { 0: attachments.length })}
            onFiles={(files) => void addFiles(files)}
            iconSize={14}
          />
          <span className="v2-compose-spacer" />
          <ScheduleSendButton
            pendingLabel={schedule?.label ?? null}
            open={scheduleOpen}
            onOpenChange={onScheduleOpen}
            onPick={pickSchedule}
            onCancel={() => setSchedule(null)}
            armedClass="v2-armed"
            badgeClass="v2-reply-schedule-badge"
            iconSize={14}
          />
          <SendButton disabled={!hasText} scheduleLabel={schedule?.label ?? null} onSend={onSendMode} />
        </div>
      )}
    </div>
  );
}
