/**
 * Pieces the large composers (the compose window and the reply window) share: the recipient
 * group with its Cc and Bcc buttons, the pending-schedule pill, the signature menu and its
 * account query, the remind button, the body's send keys, and the adding of picked or dropped
 * files under the 25 MB total.
 */
import { bodyHoldsText } from "../../core/data/composeDrafts";
import type { Editor } from "@tiptap/core";
import { Bell, CalendarClock, Signature, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type Dispatch, type MutableRefObject, type RefObject, type SetStateAction } from "react";
import { deleteComposeDraft, unmarkDraftDiscarded, upsertComposeDraft } from "../../core/data/composeDrafts";
import { scheduleDraftWrite, trackDraftWrite } from "../../core/data/pendingDraftWrites";
import { getActiveSignatures, getAutoInsertSignature, type ComposeMode, type DbSignature } from "../../core/data/signatures";
import { errorMessage } from "../../core/errors/classifyError";
import { useT } from "../../locales";
import { ComeBackMenu } from "../pickers/ComeBackMenu";
import { MAX_COMPOSER_ATTACHMENT_BYTES, readFileAsBase64 } from "./attachmentFiles";
import { attachmentMimeType, newAttachmentId, type ComposeAttachment, type ComposeDraftPayload, type Recipient } from "./composeRecords";
import { sanitizeMailHtml } from "../../kit/sanitize/sanitizeHtml";
import { editorHoldsText } from "../../kit/editor/holdsText";
import type { SendMode } from "./controls/SendButton";
import type { RichTextEditorHandle } from "./editor/RichTextEditor";
import { focusActionsFromEditorEnd, useDismissOnOutside } from "./popoverHelpers";
import { RecipientField } from "./RecipientField";
import type { SnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import type { Snippet } from "./snippets/snippetText";

type ListSetter = (list: Recipient[]) => void;

export interface RecipientGroupProps {
  to: Recipient[];
  cc: Recipient[];
  bcc: Recipient[];
  onTo: ListSetter;
  onCc: ListSetter;
  onBcc: ListSetter;
  showCc: boolean;
  showBcc: boolean;
  onShowCc(): void;
  onShowBcc(): void;
  accountId: string | null;
  /** Wraps the To row, so the host can find its input. */
  toClassName: string;
}

/** To, then Cc and Bcc once asked for; their buttons are reached by click only, not by Tab. */
export function RecipientGroup(props: RecipientGroupProps) {
  const t = useT();
  const { to, showCc, showBcc, accountId } = props;
  return (
    <div className="v2-recip-group">
      <div className={props.toClassName}>
        <RecipientField
          label={t("r8wGhO")}
          value={to}
          onChange={props.onTo}
          accountId={accountId}
          placeholder={to.length === 0 ? t("x4oPdH") : t("zeYb1-")}
          trailing={
            !showCc || !showBcc ? (
              <span className="v2-recip-actions">
                {!showCc && (
                  <button type="button" className="v2-recip-add-btn" tabIndex={-1} onClick={props.onShowCc}>
                    {t("ZCUur3")}
                  </button>
                )}
                {!showBcc && (
                  <button type="button" className="v2-recip-add-btn" tabIndex={-1} onClick={props.onShowBcc}>
                    {t("kTV2VR")}
                  </button>
                )}
              </span>
            ) : undefined
          }
        />
      </div>
      {showCc && <RecipientField label={t("ZCUur3")} value={props.cc} onChange={props.onCc} accountId={accountId} placeholder={t("gOHNhf")} />}
      {showBcc && <RecipientField label={t("kTV2VR")} value={props.bcc} onChange={props.onBcc} accountId={accountId} placeholder={t("JQktA7")} />}
    </div>
  );
}

/** The header's reminder of a pending schedule, with its own way to cancel it. */
export function SchedulePill({ label, onCancel }: { label: string; onCancel(): void }) {
  const t = useT();
  return (
    <span className="v2-rf-schedule-pill" title={t("ledWSK", { pendingScheduleLabel: label })}>
      <CalendarClock size={12} aria-hidden />
      <span>{label}</span>
      <button type="button" aria-label={t("64Le5e")} title={t("64Le5e")} onClick={onCancel}>
        <X size={11} aria-hidden />
      </button>
    </span>
  );
}

export interface SignatureMenuButtonProps {
  signatures: readonly DbSignature[];
  chosen: DbSignature | null;
  onChoose(signature: DbSignature | null): void;
  /** The host keeps it: its Escape handling needs to know. */
  open: boolean;
  onOpenChange(open: boolean): void;
  iconSize: number;
}

/** The signature button and its menu: "No signature", then each signature by name. */
export function SignatureMenuButton({ signatures, chosen, onChoose, open, onOpenChange, iconSize }: SignatureMenuButtonProps) {
  const t = useT();
  const label = chosen ? t("gOo9iY", { 0: chosen.name }) : t("5kgA8X");
  return (
    <div className="v2-compose-anchor">
      <button
        type="button"
        className={`v2-compose-icon-btn${chosen ? " is-accent" : ""}`}
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <Signature size={iconSize} aria-hidden />
      </button>
      {open && (
        <>
          <div className="v2-rf-menu-layer" onClick={() => onOpenChange(false)} />
          <div className="v2-popover v2-anim-in v2-compose-menu v2-rf-signature-menu" role="menu">
            {[null, ...signatures].map((s) => {
              const active = (chosen?.id ?? null) === (s?.id ?? null);
              return (
                <button
                  key={s?.id ?? ""}
                  type="button"
                  role="menuitemradio"
                  aria-checked={active}
                  className={`v2-menu-item${active ? " is-active" : ""}`}
                  onClick={() => {
                    onChoose(s);
                    onOpenChange(false);
                  }}
                >
                  {s ? s.name : t("IsMhAH")}
                </button>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}

export interface RemindButtonProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** A come-back moment was picked: the host sends with it. */
  onPick(at: number, label: string): void;
  iconSize: number;
  /** The button's tooltip, when the host words it its own way. */
  title?: string;
}

/** "Remind me if no reply": the bell and its come-back menu, closed by a press outside. */
export function RemindButton({ open, onOpenChange, onPick, iconSize, title }: RemindButtonProps) {
  const t = useT();
  const anchor = useRef<HTMLDivElement>(null);
  const close = useCallback(() => onOpenChange(false), [onOpenChange]);
  useDismissOnOutside(open, anchor, close);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, close]);
  return (
    <div ref={anchor} className="v2-compose-anchor">
      <button
        type="button"
        className={`v2-compose-icon-btn${open ? " is-active" : ""}`}
        title={title ?? t("jwsLjF")}
        aria-label={t("vhUH3t")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <Bell size={iconSize} aria-hidden />
      </button>
      {open && (
        <ComeBackMenu
          onPick={(at, label) => {
            onOpenChange(false);
            onPick(at, label);
          }}
        />
      )}
    </div>
  );
}

export interface ComposerFiles {
  /** The last error of the latest adding, or null. */
  error: string | null;
  clearError(): void;
  /** Adds the files in order, skipping each one that would take the total over 25 MB. */
  addFiles(files: readonly File[]): Promise<void>;
}

/**
 * Adding picked or dropped files to a composer's list. The total counts every attachment already
 * in the list, restored ones included; all files read in one call are appended in one step.
 */
export function useComposerFiles(
  attachments: readonly ComposeAttachment[],
  setAttachments: Dispatch<SetStateAction<ComposeAttachment[]>>,
  idPrefix: string,
  readError: (name: string, message: string) => string,
  isMounted: () => boolean,
): ComposerFiles {
  const t = useT();
  const [error, setError] = useState<string | null>(null);
  const addFiles = async (files: readonly File[]) => {
    setError(null);
    let total = attachments.reduce((sum, a) => sum + a.size, 0);
    const added: ComposeAttachment[] = [];
    let last: string | null = null;
    for (const file of files) {
      if (total + file.size > MAX_COMPOSER_ATTACHMENT_BYTES) {
        last = t("0XriGg", { 0: file.name });
        continue;
      }
      try {
        const contentBase64 = await readFileAsBase64(file);
        added.push({ id: newAttachmentId(idPrefix), filename: file.name, mimeType: attachmentMimeType(file.type), size: file.size, contentBase64 });
        total += file.size;
      } catch (err) {
        last = readError(file.name, errorMessage(err));
      }
    }
    if (!isMounted()) return;
    if (added.length > 0) setAttachments((list) => [...list, ...added]);
    setError(last);
  };
  const clearError = useCallback(() => setError(null), []);
  return { error, clearError, addFiles };
}

const SIGNATURE_BLOCK_START = '<div style="margin-top:16px;border-top:1px solid #e5e5e5;padding-top:12px">';

/** What a chosen signature adds after the body of a sent message; nothing without one. */
export function signatureBlock(signature: DbSignature | null): string {
  return signature ? `${SIGNATURE_BLOCK_START}${sanitizeMailHtml(signature.body_html)}</div>` : "";
}

export interface ComposerSignatures {
  signatures: DbSignature[];
  chosen: DbSignature | null;
  choose(signature: DbSignature | null): void;
}

/**
 * The account's active signatures and the one its settings insert for `kind`. An answer for an
 * account the composer has left is dropped; a failed query leaves the composer without any.
 */
export function useComposerSignatures(accountId: string | null, kind: ComposeMode, logTag: string): ComposerSignatures {
  const [signatures, setSignatures] = useState<DbSignature[]>([]);
  const [chosen, choose] = useState<DbSignature | null>(null);
  useEffect(() => {
    if (!accountId) return;
    let live = true;
    void Promise.all([getAutoInsertSignature(accountId, kind), getActiveSignatures(accountId)])
      .then(([preselected, active]) => {
        if (!live) return;
        setSignatures(active);
        choose(preselected);
      })
      .catch((err: unknown) => {
        if (live) console.warn(`[${logTag}] signatures unavailable:`, err);
      });
    return () => {
      live = false;
    };
  }, [accountId, kind, logTag]);
  return { signatures, chosen, choose };
}

/** The after-send action a send-button mode asks for. */
export function afterSendAction(mode: SendMode): "archive" | "snooze" | null {
  if (mode === "send-archive") return "archive";
  if (mode === "send-snooze") return "snooze";
  return null;
}

export interface EditorKeyContext {
  auto: SnippetAutocomplete;
  acceptSnippet(snippet: Snippet): void;
  /** Sends (when ready) and then asks for the action either way. */
  sendThen(action: "archive" | "snooze"): void;
  editor: Editor | null;
  actionBar: RefObject<HTMLElement | null>;
}

/**
 * A key in the body: the ";;" list first, then Ctrl/Cmd+E (send and archive) and Ctrl/Cmd+H
 * (send and snooze), then ArrowDown at the very end into the action bar. True when it was taken.
 */
export function handleComposerEditorKey(event: KeyboardEvent, context: EditorKeyContext): boolean {
  if (context.auto.onEditorKeyDown(event, context.acceptSnippet)) return true;
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && (key === "e" || key === "h")) {
    event.preventDefault();
    context.sendThen(key === "e" ? "archive" : "snooze");
    return true;
  }
  return focusActionsFromEditorEnd(event, context.editor, context.actionBar);
}

export { bodyHoldsText };

/** False once the composer has closed: work it started must not touch its state any more. */
export function useMountedFlag(): () => boolean {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}

export interface ComposerBody {
  /** The body's HTML as last edited, or as opened before the editor exists. */
  latest: MutableRefObject<string>;
  hasText: boolean;
  /** Counts the edits, so an autosave can wait for the body to rest. */
  changes: number;
  onChange(html: string, text: string): void;
}

/**
 * The body's state beside the editor. The opening HTML (a draft's, a seed's) goes in once, as soon
 * as the editor exists; every edit afterwards is the user's own.
 */
export function useComposerBody(
  openingBody: string,
  editor: Editor | null,
  editorHandle: RefObject<RichTextEditorHandle | null>,
  onUserEdit: () => void,
): ComposerBody {
  const [hasText, setHasText] = useState(() => bodyHoldsText(openingBody));
  const [changes, setChanges] = useState(0);
  const latest = useRef(openingBody);
  const filled = useRef(false);
  useEffect(() => {
    if (!editor || filled.current) return;
    filled.current = true;
    if (openingBody !== "") editorHandle.current?.setHTML(openingBody);
  }, [editor, openingBody, editorHandle]);
  const onChange = (html: string, text: string) => {
    latest.current = html;
    setHasText(editorHoldsText(editorHandle.current?.getEditor(), text));
    setChanges((n) => n + 1);
    onUserEdit();
  };
  return { latest, hasText, changes, onChange };
}

/**
 * One autosave write: the payload when it is worth keeping, else the stored row goes. A failure
 * is only logged: the window stays as it is and the next change tries again.
 */
export function writeComposerDraft(
  draftId: string,
  accountId: string,
  payload: ComposeDraftPayload,
  keep: boolean,
  isMounted: () => boolean,
  logTag: string,
): void {
  const write = keep
    ? upsertComposeDraft(draftId, accountId, payload)
    : deleteComposeDraft(draftId).then(() => {
        // Emptied by the user, not closed: what is typed next must be stored again.
        if (isMounted()) unmarkDraftDiscarded(draftId);
      });
  // Tracked, so a quit waits for it.
  trackDraftWrite(write).catch((err: unknown) => console.warn(`[${logTag}] draft autosave failed:`, err));
}

/**
 * The window's autosave: every change after the first render (`changes` holds what the draft is made
 * of) schedules `write` `delayMs` after the last one, while `active`. Scheduled through the pending
 * writes, so a quit can run it early instead of losing it. Opening is no change: a restored draft is
 * already stored, a new window holds nothing.
 */
export function useDraftAutosave(active: boolean, delayMs: number, changes: readonly unknown[], write: () => void): void {
  const latestWrite = useRef(write);
  latestWrite.current = write;
  const armed = useRef(false);
  useEffect(() => {
    if (!active) return;
    if (!armed.current) {
      armed.current = true;
      return;
    }
    return scheduleDraftWrite(delayMs, () => latestWrite.current());
  }, [active, delayMs, ...changes]);
}
