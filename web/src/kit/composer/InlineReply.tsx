import { EditorContent, useEditor } from "@tiptap/react";
import { Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { archiveThread, sendEmail } from "../../actions/emailActions";
import { recordContact } from "../../core/data/contacts";
import type { DbMessage } from "../../core/data/messages";
import { getDefaultSignature } from "../../core/data/signatures";
import { buildRawEmail } from "../../core/mime/buildRawEmail";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { joinClasses } from "../Button";
import { KIT_ROOT_CLASS } from "../Modal";
import { useDarkUi } from "../useDarkUi";
import { useUiStore } from "../../stores/uiStore";
import { generateAutoDraft, isAiAvailable, isAutoDraftEnabled, regenerateAutoDraft } from "./aiServices";
import { composerExtensions, isEditorHtmlEmpty, replaceEditorHtml } from "./composerEditor";
import { prefixedSubject, replyRecipients, SIGNATURE_STYLE } from "./composerMessage";
import { addressOf, threadingHeaders } from "./composerSend";
import { readUndoSendDelayMs, startPendingSend } from "./pendingSends";
import "./composer.css";

export type InlineMode = "reply" | "replyAll" | "forward";

export interface InlineReplyProps {
  thread: { id: string };
  /** Oldest first; the last is the one answered. */
  messages: DbMessage[];
  accountId: string;
  noReply?: boolean;
  onSent?: () => void;
}

const LABELS: Record<InlineMode, string> = { reply: "Reply", replyAll: "Reply All", forward: "Forward" };
const NO_REPLY_TITLE = "This sender does not accept replies";

/** To, Cc and subject of an inline answer to `message`. */
export function inlineAddressing(message: DbMessage, mode: InlineMode, ownAddress: string | null) {
  const own = ownAddress ? [ownAddress] : [];
  if (mode === "forward") return { to: [] as string[], cc: [] as string[], subject: prefixedSubject("Fwd: ", message.subject) };
  return { ...replyRecipients(message, mode, own), subject: prefixedSubject("Re: ", message.subject) };
}

/** The answer box at the foot of a thread: reply in place, or expand into the composer. */
export function InlineReply({ thread, messages, accountId, noReply = false, onSent }: InlineReplyProps) {
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === accountId) ?? null);
  const [mode, setMode] = useState<InlineMode | null>(null);
  const [generating, setGenerating] = useState(false);
  const [aiDraft, setAiDraft] = useState(false);
  // Bumped by anything that makes a running draft stale: typing, Escape, reopening, removal.
  const draftRun = useRef(0);
  const generatingRef = useRef(false);
  const sending = useRef(false);
  const focusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const last = messages[messages.length - 1];
  const darkUi = useDarkUi();
  const rootClass = (name: string) => joinClasses(KIT_ROOT_CLASS, darkUi && "dark", name);

  const editor = useEditor({
    extensions: composerExtensions({ placeholder: "Write your reply...", headings: false, images: false }),
    content: "",
    onUpdate: () => {
      // The user's own typing wins over a draft still being written.
      if (generatingRef.current) {
        draftRun.current += 1;
        generatingRef.current = false;
        setGenerating(false);
      }
    },
  });

  // The account's default signature, whatever its auto-insert choice; a send made before the read
  // has answered waits for it rather than going out without.
  const signature = useRef<Promise<string>>(Promise.resolve(""));
  useEffect(() => {
    signature.current = getDefaultSignature(accountId).then(
      (s) => s?.body_html ?? "",
      () => "",
    );
  }, [accountId]);

  useEffect(
    () => () => {
      if (focusTimer.current) clearTimeout(focusTimer.current);
      draftRun.current += 1;
    },
    [],
  );

  const fill = useCallback(
    (html: string) => {
      if (!editor) return;
      replaceEditorHtml(editor, html);
    },
    [editor],
  );

  const runDraft = useCallback(
    async (kind: "first" | "again", draftMode: "reply" | "replyAll") => {
      if (!editor) return;
      const run = ++draftRun.current;
      generatingRef.current = true;
      setGenerating(true);
      try {
        if (!(await isAiAvailable())) return;
        if (kind === "first" && !(await isAutoDraftEnabled())) return;
        const html =
          kind === "first"
            ? await generateAutoDraft(thread.id, accountId, messages, draftMode)
            : await regenerateAutoDraft(thread.id, accountId, messages, draftMode);
        if (run !== draftRun.current || !html) return;
        if (kind === "first" && !isEditorHtmlEmpty(editor.getHTML())) return;
        generatingRef.current = false;
        fill(html);
        setAiDraft(true);
      } catch (error) {
        console.error(kind === "first" ? "Auto-draft generation failed:" : "Auto-draft regeneration failed:", error);
      } finally {
        if (run === draftRun.current) {
          generatingRef.current = false;
          setGenerating(false);
        }
      }
    },
    [editor, thread.id, accountId, messages, fill],
  );

  const open = useCallback(
    (next: InlineMode) => {
      setMode(next);
      setAiDraft(false);
      draftRun.current += 1;
      if (focusTimer.current) clearTimeout(focusTimer.current);
      focusTimer.current = setTimeout(() => {
        editor?.commands.focus();
        root.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
      }, 50);
      if (next !== "forward" && editor && isEditorHtmlEmpty(editor.getHTML())) void runDraft("first", next);
    },
    [editor, runDraft],
  );

  useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<{ mode?: string }>).detail;
      if (detail?.mode === "reply" || detail?.mode === "replyAll" || detail?.mode === "forward") open(detail.mode);
    };
    window.addEventListener("dariv-inline-reply", onEvent);
    return () => window.removeEventListener("dariv-inline-reply", onEvent);
  }, [open]);

  const addressing = last && mode ? inlineAddressing(last, mode, account?.email ?? null) : null;

  const send = useCallback(async () => {
    if (!account || !last || !mode || !editor || !addressing || sending.current) return;
    if (mode === "forward" || addressing.to.length === 0) return;
    sending.current = true;
    try {
      const editorHtml = editor.getHTML();
      const signatureHtml = await signature.current;
      const body = signatureHtml ? `${editorHtml}<div style="${SIGNATURE_STYLE}">${signatureHtml}</div>` : editorHtml;
      const raw = buildRawEmail({
        from: account.email,
        to: addressing.to,
        ...(addressing.cc.length > 0 ? { cc: addressing.cc } : {}),
        subject: addressing.subject,
        htmlBody: body,
        ...(await threadingHeaders(account.id, last.id)),
        threadId: thread.id,
      });
      const delayMs = await readUndoSendDelayMs();
      const captured = { accountId: account.id, threadId: thread.id, to: addressing.to, cc: addressing.cc };
      const sentMode = mode;
      startPendingSend({
        delayMs,
        deliver: async () => {
          try {
            const result = await sendEmail(captured.accountId, raw, captured.threadId);
            if (!result.success) return;
            if (useUiStore.getState().sendAndArchive) await archiveThread(captured.accountId, captured.threadId, []).catch(() => undefined);
            for (const entry of [...captured.to, ...captured.cc]) await recordContact(addressOf(entry), null).catch(() => undefined);
          } catch (error) {
            console.error("Failed to send inline reply:", error);
          }
        },
        // Undo gives the text back in the inline editor, in the mode it was sent in.
        restore: () => {
          setMode(sentMode);
          if (!editor.isDestroyed) fill(editorHtml);
        },
      });
      editor.commands.clearContent(true);
      setMode(null);
      setAiDraft(false);
      onSent?.();
    } catch (error) {
      console.error("Failed to send:", error);
    } finally {
      sending.current = false;
    }
  }, [account, last, mode, editor, addressing, thread.id, fill, onSent]);

  const closeAndClear = useCallback(() => {
    editor?.commands.clearContent(true);
    setMode(null);
    setAiDraft(false);
    draftRun.current += 1;
    generatingRef.current = false;
    setGenerating(false);
  }, [editor]);

  useEffect(() => {
    if (!mode) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void send();
      } else if (e.key === "Escape") {
        closeAndClear();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [mode, send, closeAndClear]);

  if (!last) return null;

  const expand = () => {
    if (!mode || !addressing || !editor) return;
    useComposerStore.getState().openComposer({
      mode,
      to: addressing.to,
      cc: addressing.cc,
      subject: addressing.subject,
      bodyHtml: editor.getHTML(),
      threadId: thread.id,
      inReplyToMessageId: last.id,
    });
    editor.commands.clearContent(true);
    setMode(null);
  };

  if (!mode) {
    return (
      <div className={rootClass("kc-inline-buttons")} ref={root}>
        {(["reply", "replyAll", "forward"] as const).map((m) => (
          <button
            key={m}
            type="button"
            className="kc-button"
            disabled={noReply && m !== "forward"}
            title={noReply && m !== "forward" ? NO_REPLY_TITLE : undefined}
            onClick={() => open(m)}
          >
            {LABELS[m]}
          </button>
        ))}
        {/* The editor lives on while closed, so Cancel keeps the text for the next opening. */}
        <div hidden>
          <EditorContent editor={editor} />
        </div>
      </div>
    );
  }

  return (
    <div className={rootClass("kc-inline")} ref={root}>
      <div className="kc-inline-head">
        {(["reply", "replyAll", "forward"] as const).map((m) => (
          <button key={m} type="button" className={m === mode ? "kc-tool kc-tool-on" : "kc-tool"} onClick={() => setMode(m)}>
            {LABELS[m]}
          </button>
        ))}
        <span className="kc-inline-to">{addressing && addressing.to.length > 0 ? `to ${addressing.to.join(", ")}` : ""}</span>
        <button type="button" className="kc-tool" title="Expand to full composer" onClick={expand}>
          Expand
        </button>
        <button type="button" className="kc-tool" onClick={() => setMode(null)}>
          Cancel
        </button>
      </div>
      <div className="kc-inline-editor">
        <EditorContent editor={editor} />
        {generating && (
          <div className="kc-inline-overlay">
            <Loader2 size={14} className="animate-spin" /> Generating draft...
          </div>
        )}
      </div>
      <div className="kc-inline-foot">
        {aiDraft && mode !== "forward" && (
          <>
            <button type="button" className="kc-tool" title="Regenerate AI draft" disabled={generating} onClick={() => void runDraft("again", mode)}>
              Regenerate
            </button>
            <button
              type="button"
              className="kc-tool"
              title="Clear AI draft"
              onClick={() => {
                editor?.commands.clearContent(true);
                setAiDraft(false);
                editor?.commands.focus();
              }}
            >
              Clear
            </button>
          </>
        )}
        <span className="kc-tool-space" />
        {mode === "forward" ? (
          <button type="button" className="kc-button kc-button-primary" onClick={expand}>
            Expand to full composer
          </button>
        ) : (
          <button type="button" className="kc-button kc-button-primary" disabled={!addressing || addressing.to.length === 0} onClick={() => void send()}>
            {LABELS[mode]}
          </button>
        )}
      </div>
    </div>
  );
}
