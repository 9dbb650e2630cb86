import type { Editor } from "@tiptap/core";
import { EditorContent, useEditor } from "@tiptap/react";
import { Clock, ExternalLink, Maximize2, Minimize2 } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { getContactByEmail } from "../../core/data/contacts";
import { getSendAsAliases, pickReplyAlias, toSendAsAlias, type SendAsAlias } from "../../core/data/sendAsAliases";
import { getAutoInsertSignature } from "../../core/data/signatures";
import { getTemplatesForAccount, type DbTemplate } from "../../core/data/templates";
import { deleteDraft } from "../../actions/emailActions";
import { createWindow, listWindows, setFocus } from "../../host/windows";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useComposerStore, type ComposerState } from "../../stores/composerStore";
import { joinClasses } from "../Button";
import { KIT_ROOT_CLASS } from "../Modal";
import { sanitizeHtml } from "../sanitize/sanitizeHtml";
import { useDarkUi } from "../useDarkUi";
import { createEditorOutput } from "../editor/editorOutput";
import { insertEditorHtml } from "../editor/insertEditorHtml";
import { answerSelectionFromState } from "../editor/selectionForReact";
import { AiAssistPanel } from "./AiAssistPanel";
import { AttachmentBar } from "./AttachmentBar";
import { attachFiles } from "./attachFiles";
import { composeWindowUrl } from "./composeWindowUrl";
import { composerExtensions } from "./composerEditor";
import { matchShortcut, substituteTemplateVariables, templateValues, assembleBody } from "./composerMessage";
import { scheduleComposed, sendWithUndo, type ComposedMessage } from "./composerSend";
import { flushDraftAutosave, startDraftAutosave, stopDraftAutosave } from "./draftAutosave";
import { EditorToolbar } from "./EditorToolbar";
import { FromSelector } from "./FromSelector";
import { ScheduleSendDialog, TemplatePicker } from "./pickers";
import { RecipientField } from "./RecipientField";
import { SignatureSelector } from "./SignatureSelector";
import "./composer.css";

const TITLES = { new: "New Message", reply: "Reply", replyAll: "Reply All", forward: "Forward" } as const;

function signatureMode(mode: ComposerState["mode"]): "new" | "reply" | "forward" {
  if (mode === "forward") return "forward";
  return mode === "new" ? "new" : "reply";
}

/** The composer as it stood at Send, reopened by Undo with the same text and choices. */
interface Snapshot {
  fields: Pick<ComposerState, "mode" | "to" | "cc" | "bcc" | "subject" | "threadId" | "inReplyToMessageId" | "draftId" | "fromEmail" | "attachments" | "signatureHtml" | "signatureId">;
  editorHtml: string;
}

export function reopenFromSnapshot(snapshot: Snapshot): void {
  const store = useComposerStore.getState();
  const f = snapshot.fields;
  store.openComposer({ ...f, bodyHtml: snapshot.editorHtml });
  store.setFromEmail(f.fromEmail);
  for (const a of f.attachments) store.addAttachment(a);
  store.setSignatureHtml(f.signatureHtml);
  store.setSignatureId(f.signatureId);
}

function captureSnapshot(editorHtml: string): Snapshot {
  const s = useComposerStore.getState();
  return {
    fields: {
      mode: s.mode,
      to: s.to,
      cc: s.cc,
      bcc: s.bcc,
      subject: s.subject,
      threadId: s.threadId,
      inReplyToMessageId: s.inReplyToMessageId,
      draftId: s.draftId,
      fromEmail: s.fromEmail,
      attachments: s.attachments,
      signatureHtml: s.signatureHtml,
      signatureId: s.signatureId,
    },
    editorHtml,
  };
}

function composedFrom(account: AccountSummary, snapshot: Snapshot): ComposedMessage {
  const f = snapshot.fields;
  return {
    accountId: account.id,
    from: f.fromEmail ?? account.email,
    to: f.to,
    cc: f.cc,
    bcc: f.bcc,
    subject: f.subject,
    htmlBody: assembleBody(snapshot.editorHtml, f.signatureHtml),
    threadId: f.threadId,
    inReplyToMessageId: f.inReplyToMessageId,
    attachments: f.attachments.map((a) => ({ filename: a.filename, mimeType: a.mimeType, content: a.content })),
    draftId: f.draftId,
  };
}

/** The composer for the store's state; one per window. */
export function ComposerPanel() {
  const isOpen = useComposerStore((s) => s.isOpen);
  // Each opening builds a fresh editor from the body it was opened with.
  const [opening, setOpening] = useState(0);
  const [wasOpen, setWasOpen] = useState(isOpen);
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen) setOpening((n) => n + 1);
  }
  if (!isOpen) return null;
  return <OpenComposer key={opening} />;
}

/** The name the earlier views mount the composer under. */
export const Composer = ComposerPanel;

function OpenComposer() {
  const store = useComposerStore();
  const accounts = useAccountStore((s) => s.accounts);
  const accountId = useAccountStore((s) => s.activeAccountId);
  const account = accounts.find((a) => a.id === accountId) ?? null;
  const [aliases, setAliases] = useState<SendAsAlias[]>([]);
  const shortcuts = useRef<DbTemplate[]>([]);
  const [aiOpen, setAiOpen] = useState(false);
  const [scheduling, setScheduling] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [dragDepth, setDragDepth] = useState(0);
  const pending = useRef(false);
  const expanding = useRef(false);
  const darkUi = useDarkUi();
  // The body's HTML after each key, rebuilt only where the key changed it.
  const [output] = useState(createEditorOutput);

  const editor = useEditor({
    extensions: composerExtensions({ placeholder: "Write your message..." }),
    content: useComposerStore.getState().bodyHtml,
    onCreate: ({ editor: e }) => answerSelectionFromState(e, () => output.text(e)),
    onUpdate: ({ editor: e }) => {
      useComposerStore.getState().setBodyHtml(output.html(e));
      if (!expanding.current) void expandShortcut(e);
    },
  });

  // Signature, aliases and shortcut templates for this opening and account.
  useEffect(() => {
    if (!accountId) return;
    let current = true;
    const mode = useComposerStore.getState().mode;
    Promise.all([getAutoInsertSignature(accountId, signatureMode(mode)), getSendAsAliases(accountId), getTemplatesForAccount(accountId)]).then(
      ([signature, aliasRows, templates]) => {
        if (!current || !useComposerStore.getState().isOpen) return;
        const s = useComposerStore.getState();
        if (signature) {
          s.setSignatureHtml(signature.body_html);
          s.setSignatureId(signature.id);
        }
        const list = aliasRows.map(toSendAsAlias);
        setAliases(list);
        if (s.fromEmail === null && list.length > 0) {
          const picked = s.mode === "new" ? pickReplyAlias(list, "", "") : pickReplyAlias(list, s.to.join(","), s.cc.join(","));
          if (picked) s.setFromEmail(picked.email);
        }
        shortcuts.current = templates.filter((t) => !!t.shortcut);
      },
      (error) => console.error("[Composer] Failed to load signature/aliases/templates:", error),
    );
    return () => {
      current = false;
    };
  }, [accountId]);

  useEffect(() => {
    if (!accountId) return;
    startDraftAutosave(accountId);
    return () => stopDraftAutosave();
  }, [accountId]);

  async function expandShortcut(e: Editor) {
    const template = matchShortcut(e.state.doc.textContent, shortcuts.current);
    if (!template?.shortcut) return;
    const s = useComposerStore.getState();
    let recipientName = "";
    const first = s.to[0] ?? "";
    if (first) {
      try {
        recipientName = (await getContactByEmail(first))?.display_name ?? "";
      } catch {
        // Without the contact the name placeholders are empty.
      }
    }
    const body = substituteTemplateVariables(
      template.body_html,
      templateValues({ recipientName, recipientEmail: first, myName: account?.displayName ?? "", myEmail: account?.email ?? "", subject: s.subject, now: new Date() }),
    );
    // The shortcut must still end the text: typing on while the contact was read cancels it.
    if (e.isDestroyed || !e.state.doc.textContent.endsWith(template.shortcut)) return;
    const to = e.state.selection.from;
    expanding.current = true;
    try {
      e.chain().setTextSelection({ from: to - template.shortcut.length, to }).run();
      insertEditorHtml(e, body);
    } finally {
      expanding.current = false;
    }
    if (template.subject && useComposerStore.getState().subject === "") useComposerStore.getState().setSubject(template.subject);
  }

  const editorHtml = () => editor?.getHTML() ?? store.bodyHtml;
  const fromAddress = store.fromEmail ?? account?.email ?? "No account";

  const close = () => {
    void flushDraftAutosave();
    stopDraftAutosave();
    store.closeComposer();
  };

  const send = () => {
    if (!account || store.to.length === 0 || pending.current) return;
    pending.current = true;
    stopDraftAutosave();
    const snapshot = captureSnapshot(editorHtml());
    sendWithUndo(composedFrom(account, snapshot), () => reopenFromSnapshot(snapshot)).then(
      () => useComposerStore.getState().closeComposer(),
      (error) => {
        pending.current = false;
        console.error("Failed to send email:", error);
        setNotice("The message could not be prepared for sending.");
      },
    );
  };

  const schedule = (unixSeconds: number) => {
    if (!account || store.to.length === 0) return;
    if (store.fromEmail && store.fromEmail.toLowerCase() !== account.email.toLowerCase()) {
      setScheduling(false);
      setNotice(`Scheduled messages are sent from ${account.email}.`);
      return;
    }
    const snapshot = captureSnapshot(editorHtml());
    scheduleComposed(composedFrom(account, snapshot), unixSeconds).then(
      () => {
        stopDraftAutosave();
        setScheduling(false);
        useComposerStore.getState().closeComposer();
      },
      (error) => {
        console.error("Failed to schedule email:", error);
        setNotice("The message could not be scheduled.");
      },
    );
  };

  const discard = () => {
    stopDraftAutosave();
    const { draftId } = useComposerStore.getState();
    if (draftId && account) {
      void deleteDraft(account.id, draftId).catch(() => undefined);
    }
    store.closeComposer();
  };

  const popOut = async () => {
    if (store.attachments.length > 0) {
      setNotice("Attachments cannot move to a new window: remove them or send from here.");
      return;
    }
    try {
      const label = `compose-${Date.now()}`;
      const url = composeWindowUrl(useComposerStore.getState(), editorHtml(), useAccountStore.getState().activeAccountId);
      if ((await listWindows()).includes(label)) await setFocus(label);
      else await createWindow(label, { url, title: store.subject || "New Message", width: 700, height: 650, center: true });
      void flushDraftAutosave();
      stopDraftAutosave();
      store.closeComposer();
    } catch (error) {
      console.error("Failed to pop out composer:", error);
    }
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragDepth(0);
    const files = Array.from(e.dataTransfer.files);
    if (files.length > 0) void attachFiles(files).catch((error) => console.error("Failed to attach files:", error));
  };

  const canSend = store.to.length > 0;
  const isReply = store.mode === "reply" || store.mode === "replyAll";

  return (
    <div className={joinClasses(KIT_ROOT_CLASS, darkUi && "dark", "kc-backdrop")} onClick={close} data-testid="composer-backdrop">
      <section
        className={`kc-panel ${store.viewMode === "fullpage" ? "kc-panel-full" : ""} ${dragDepth > 0 ? "kc-panel-drop" : ""}`}
        aria-label={TITLES[store.mode]}
        onClick={(e) => e.stopPropagation()}
        onDragEnter={(e) => {
          e.preventDefault();
          setDragDepth((d) => d + 1);
        }}
        onDragLeave={() => setDragDepth((d) => Math.max(0, d - 1))}
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
      >
        <header className="kc-header">
          <span className="kc-title">{TITLES[store.mode]}</span>
          <button
            type="button"
            className="kc-icon"
            title={store.viewMode === "modal" ? "Expand" : "Collapse"}
            onClick={() => store.setViewMode(store.viewMode === "modal" ? "fullpage" : "modal")}
          >
            {store.viewMode === "modal" ? <Maximize2 size={14} /> : <Minimize2 size={14} />}
          </button>
          <button type="button" className="kc-icon" title="Open in new window" onClick={() => void popOut()}>
            <ExternalLink size={14} />
          </button>
          <button type="button" className="kc-icon" title="Close" onClick={close}>
            ×
          </button>
        </header>
        {dragDepth > 0 && <div className="kc-drop-hint">Drop files to attach</div>}
        <FromSelector aliases={aliases} selectedEmail={store.fromEmail ?? account?.email ?? ""} onChange={(a) => store.setFromEmail(a.email)} />
        <RecipientField label="To" addresses={store.to} onChange={store.setTo} />
        {store.showCcBcc ? (
          <>
            <RecipientField label="Cc" addresses={store.cc} onChange={store.setCc} />
            <RecipientField label="Bcc" addresses={store.bcc} onChange={store.setBcc} />
          </>
        ) : (
          <button type="button" className="kc-link-button" onClick={() => store.setShowCcBcc(true)}>
            Cc / Bcc
          </button>
        )}
        <div className="kc-row">
          <span className="kc-row-label">Sub</span>
          <input className="kc-input kc-subject" aria-label="Subject" placeholder="Subject" value={store.subject} onChange={(e) => store.setSubject(e.target.value)} />
        </div>
        <EditorToolbar editor={editor} onToggleAiAssist={() => setAiOpen((o) => !o)} aiAssistOpen={aiOpen} />
        {aiOpen && <AiAssistPanel editor={editor} isReplyMode={isReply} />}
        <div className="kc-editor">
          <EditorContent editor={editor} />
          {store.signatureHtml && (
            <div className="kc-signature-preview" dangerouslySetInnerHTML={{ __html: sanitizeHtml(store.signatureHtml) }} />
          )}
        </div>
        <AttachmentBar />
        {notice && (
          <div className="kc-notice" role="alert">
            {notice}
          </div>
        )}
        <footer className="kc-footer">
          <span className="kc-from">{fromAddress}</span>
          <span className="kc-save-state">{store.isSaving ? "Saving..." : store.lastSavedAt !== null ? "Draft saved" : ""}</span>
          <SignatureSelector />
          <TemplatePicker editor={editor} />
          <span className="kc-tool-space" />
          <button type="button" className="kc-button" onClick={discard}>
            Discard
          </button>
          <button type="button" className="kc-button kc-button-primary" disabled={!canSend} onClick={send}>
            Send
          </button>
          <button type="button" className="kc-button" title="Schedule send" aria-label="Schedule send" disabled={!canSend} onClick={() => setScheduling(true)}>
            <Clock size={14} />
          </button>
        </footer>
      </section>
      {scheduling && (
        <div onClick={(e) => e.stopPropagation()}>
          <ScheduleSendDialog onSchedule={schedule} onClose={() => setScheduling(false)} />
        </div>
      )}
    </div>
  );
}
