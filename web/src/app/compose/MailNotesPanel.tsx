/**
 * The quick reply's private log: notes on the message being answered or on its whole conversation.
 * Everything shown comes from the database again after each write, so the list never claims a
 * change that did not reach it.
 */
import { Check, Lock, Mail, MessagesSquare, NotebookPen, PenLine, Pencil, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  createMailNote,
  deleteMailNote,
  listMailNotes,
  updateMailNote,
  type MailNote,
} from "../../core/data/mailNotes";
import { Trans, useT } from "../../locales";
import { formatHourMinute, monthNameShort } from "../shared/dates";

export interface MailNotesPanelProps {
  accountId: string | null | undefined;
  threadId: string | null | undefined;
  messageId: string | null | undefined;
}

type NoteScope = "message" | "thread";

/** "compose" writes a new note; "edit" changes the note `editingId` names. */
type PanelMode = "compose" | "list" | "edit";

/** A note counts as edited only past this many seconds: saving and a quick fix share a second. */
const EDITED_AFTER_SECONDS = 1;

/** "7 jun 09:05": local day, short month, two-digit hour and minute. */
export function formatNoteTime(unixSeconds: number): string {
  const at = new Date(unixSeconds * 1000);
  return `${at.getDate()} ${monthNameShort(at.getMonth())} ${formatHourMinute(at)}`;
}

export function MailNotesPanel({ accountId, threadId, messageId }: MailNotesPanelProps) {
  const t = useT();
  const [notes, setNotes] = useState<MailNote[]>([]);
  const [mode, setMode] = useState<PanelMode>("compose");
  const [editingId, setEditingId] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [scope, setScope] = useState<NoteScope>("message");
  const input = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Only the newest load may set the list: a slow answer for the previous message must not win.
  const loads = useRef(0);

  const reload = useCallback(async () => {
    const load = ++loads.current;
    const rows = accountId && threadId ? await listMailNotes(accountId, threadId, messageId ?? null) : [];
    if (load !== loads.current) return;
    setNotes(rows);
    setEditingId(null);
    setMode(rows.length > 0 ? "list" : "compose");
  }, [accountId, threadId, messageId]);

  useEffect(() => {
    void reload();
    return () => {
      loads.current += 1;
    };
  }, [reload]);

  const writing = mode !== "list";
  useEffect(() => {
    if (writing) input.current?.focus();
  }, [writing, editingId]);

  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [mode, notes.length]);

  const startNew = () => {
    setText("");
    setScope("message");
    setEditingId(null);
    setMode("compose");
  };

  const startEdit = (note: MailNote) => {
    setText(note.body);
    setScope(note.message_id ? "message" : "thread");
    setEditingId(note.id);
    setMode("edit");
  };

  const cancel = () => {
    setText("");
    setEditingId(null);
    setMode(notes.length > 0 ? "list" : "compose");
  };

  const trimmed = text.trim();
  const save = async () => {
    if (trimmed === "" || !accountId || !threadId) return;
    const noteMessageId = scope === "message" ? (messageId ?? null) : null;
    if (mode === "edit" && editingId) await updateMailNote(editingId, trimmed, noteMessageId);
    else await createMailNote(accountId, threadId, noteMessageId, trimmed);
    setText("");
    await reload();
  };

  const remove = async (id: string) => {
    await deleteMailNote(id);
    await reload();
  };

  const onInputKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
    } else if (event.key === "Escape" && notes.length > 0) {
      event.preventDefault();
      cancel();
    }
  };

  return (
    <div className="v2-notes">
      {notes.length > 0 && (
        <div className="v2-notes-loggbok-label">
          <Trans id="X_lNs4" values={{ 0: notes.length }} components={{ 0: <span className="v2-notes-count" /> }} />
        </div>
      )}
      <div ref={list} className={`v2-notes-list${notes.length > 2 ? " has-overflow" : ""}`}>
        {notes.length === 0 ? (
          <div className="v2-notes-empty">
            <NotebookPen size={14} aria-hidden />
            <span>{t("Q623sl")}</span>
          </div>
        ) : (
          notes.map((note) => (
            <div key={note.id} className={`v2-note-row${mode === "edit" && editingId === note.id ? " is-editing" : ""}`}>
              <span className="v2-note-lockbox" aria-hidden>
                <Lock size={11} />
              </span>
              <div className="v2-note-main">
                <div className="v2-note-body">{note.body}</div>
                <div className="v2-note-meta">
                  <span className="mono">{formatNoteTime(note.created_at)}</span>
                  <span className="dot">·</span>
                  <span className="scope">
                    {note.message_id ? <Mail size={10} aria-hidden /> : <MessagesSquare size={10} aria-hidden />}
                    {note.message_id ? t("Bkp8Vo") : t("W_ykF9")}
                  </span>
                  {note.updated_at - note.created_at > EDITED_AFTER_SECONDS && (
                    <>
                      <span className="dot">·</span>
                      <span>{t("1zeT4O")}</span>
                    </>
                  )}
                </div>
              </div>
              <div className="v2-note-actions">
                <button type="button" title={t("pif00D")} aria-label={t("pif00D")} onClick={() => startEdit(note)}>
                  <Pencil size={12} aria-hidden />
                </button>
                <button
                  type="button"
                  className="danger"
                  title={t("nVGbjw")}
                  aria-label={t("nVGbjw")}
                  onClick={() => void remove(note.id)}
                >
                  <Trash2 size={12} aria-hidden />
                </button>
              </div>
            </div>
          ))
        )}
      </div>
      {writing && (
        <div className="v2-notes-composer">
          <PenLine size={13} className="v2-notes-composer-pen" aria-hidden />
          <textarea
            ref={input}
            className="v2-notes-input"
            rows={2}
            value={text}
            placeholder={t("2asdLT")}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onInputKeyDown}
          />
        </div>
      )}
      <div className="v2-notes-foot">
        {writing ? (
          <>
            <span className="v2-notes-scope-label">{t("gbTdO8")}</span>
            <div className="v2-notes-seg" role="group" aria-label={t("gbTdO8")}>
              {(
                [
                  ["message", t("Bkp8Vo")],
                  ["thread", t("W_ykF9")],
                ] as const
              ).map(([value, label]) => (
                <button
                  key={value}
                  type="button"
                  className={`v2-notes-seg-btn${scope === value ? " is-active" : ""}`}
                  aria-pressed={scope === value}
                  onClick={() => setScope(value)}
                >
                  {label}
                </button>
              ))}
            </div>
            <span className="v2-notes-spacer" />
            {notes.length > 0 && (
              <button type="button" className="v2-notes-cancel" onClick={cancel}>
                {t("enrwCa")}
              </button>
            )}
            <button type="button" className="v2-notes-save" disabled={trimmed === ""} onClick={() => void save()}>
              {mode === "edit" && <Check size={13} aria-hidden />}
              <span>{mode === "edit" ? t("7Bum9u") : t("lRjyX6")}</span>
              <span className="v2-notes-kbd" aria-hidden>
                ⌘↵
              </span>
            </button>
          </>
        ) : (
          <button type="button" className="v2-notes-add" onClick={startNew}>
            <PenLine size={13} aria-hidden />
            {t("s7-DoC")}
          </button>
        )}
      </div>
    </div>
  );
}
