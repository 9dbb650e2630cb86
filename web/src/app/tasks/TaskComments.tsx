/**
 * A team task's comments and history. Both live on the cloud service and are fetched whenever the
 * task is shown and whenever the tasks data changes; comments written offline wait in the data
 * layer's outbox and show as "Sending…" until the service has them.
 */
import { Pencil, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import {
  deleteTaskComment,
  editTaskComment,
  pendingCommentsFor,
  postTaskComment,
  taskActivity,
  taskComments,
  type PendingTaskComment,
  type TaskActivity,
  type TaskComment,
} from "../../services/cloud/teamTasks";
import { useT, type MessageKey } from "../../locales";
import { cachedDateFormat } from "../shared/locale";
import { MemberAvatar, TaskIconButton, memberName, type TaskPerson } from "./taskControls";

const TASKS_CHANGED = "dariv-tasks-changed";

export interface TaskDiscussion {
  comments: TaskComment[];
  /** Comments of this task still in the outbox, as the outbox holds them. */
  pending: PendingTaskComment[];
  history: TaskActivity[];
  reload(): void;
}

const EMPTY = { comments: [] as TaskComment[], pending: [] as PendingTaskComment[], history: [] as TaskActivity[] };

/** The comments, waiting comments and history of the shown task, kept fresh. */
export function useTaskDiscussion(taskId: string | null): TaskDiscussion {
  const [lists, setLists] = useState(EMPTY);
  const generation = useRef(0);
  const reload = useCallback(() => {
    if (!taskId) return;
    const run = ++generation.current;
    setLists((l) => ({ ...l, pending: pendingCommentsFor(taskId) }));
    void Promise.all([taskComments(taskId).catch(() => []), taskActivity(taskId).catch(() => [])]).then(([comments, history]) => {
      // A slower answer for an earlier reload, or for the task shown before, is dropped.
      if (run === generation.current) setLists((l) => ({ ...l, comments, history }));
    });
  }, [taskId]);
  useEffect(() => {
    generation.current += 1;
    setLists(EMPTY);
    reload();
    window.addEventListener(TASKS_CHANGED, reload);
    return () => window.removeEventListener(TASKS_CHANGED, reload);
  }, [reload]);
  return { ...lists, reload };
}

const TIME: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" };

/** The time of a comment or history line; an unreadable time gives the empty text. */
export function formatTaskTime(iso: string | null | undefined, locale: string): string {
  const date = new Date(iso ?? "");
  return iso && !Number.isNaN(date.getTime()) ? cachedDateFormat(locale, TIME).format(date) : "";
}

/** What "@" plus this text completes to: the first word of the name, else of the address. */
export function mentionName(person: TaskPerson): string {
  return (person.displayName || person.email || "").trim().split(/[\s@]/)[0] ?? "";
}

const MENTION_AT_CARET = /(?:^|\s)@([^\s@]*)$/;

/** The text typed after an "@" that starts a word, up to the caret; null when the caret is not in one. */
export function mentionQuery(text: string, caret: number): string | null {
  const match = MENTION_AT_CARET.exec(text.slice(0, caret));
  return match ? (match[1] as string) : null;
}

export function mentionCandidates(query: string, people: readonly TaskPerson[], myId: string | null): TaskPerson[] {
  const q = query.toLowerCase();
  return people
    .filter((p) => p.userId !== myId && (mentionName(p).toLowerCase().startsWith(q) || (p.email ?? "").toLowerCase().startsWith(q)))
    .slice(0, 5);
}

/** The text with the mention at `caret` completed to `name`, or "@name" added at the end. */
export function insertMention(text: string, caret: number, name: string): { text: string; caret: number } {
  const cut = Math.min(caret, text.length);
  const before = text.slice(0, cut);
  const query = mentionQuery(before, before.length);
  if (query === null) {
    const next = `${text}@${name} `;
    return { text: next, caret: next.length };
  }
  const head = `${before.slice(0, before.length - query.length)}${name} `;
  return { text: head + text.slice(cut), caret: head.length };
}

const TRAILING_PUNCTUATION = /[.,!?:;)]+$/;

/** The body with "@name" pieces marked when they name someone the task knows. */
export function commentPieces(body: string, people: readonly TaskPerson[]): Array<{ text: string; mention: boolean }> {
  const names = new Set<string>();
  for (const p of people) {
    const first = (p.displayName ?? "").trim().split(/\s+/)[0]?.toLowerCase();
    if (first) names.add(first);
    const local = (p.email ?? "").toLowerCase().split("@")[0];
    if (local) names.add(local);
  }
  return body
    .split(/(@[^\s@]+)/)
    .filter((piece) => piece !== "")
    .map((piece) => ({
      text: piece,
      mention: piece.startsWith("@") && names.has(piece.slice(1).replace(TRAILING_PUNCTUATION, "").toLowerCase()),
    }));
}

function personName(userId: string | null, people: readonly TaskPerson[], myId: string | null, t: (id: MessageKey) => string, own: string | null = null): string {
  return own || memberName(userId, people) || (userId !== null && userId === myId ? t("x8vIrI") : t("isqq6T"));
}

export interface TaskCommentItemProps {
  comment: TaskComment;
  people: readonly TaskPerson[];
  myId: string | null;
  formatTime(iso: string | null): string;
  onChanged(): void;
  pending?: boolean;
}

export function TaskCommentItem({ comment, people, myId, formatTime, onChanged, pending = false }: TaskCommentItemProps) {
  const t = useT();
  const [editing, setEditing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const mine = comment.authorUserId !== null && comment.authorUserId === myId;
  const name = personName(comment.authorUserId, people, myId, t, comment.authorName || comment.authorEmail);

  const save = async () => {
    const text = (editing ?? "").trim();
    if (text === "" || busy) return;
    if (text === comment.body) {
      setEditing(null);
      return;
    }
    setBusy(true);
    const ok = await editTaskComment(comment.id, text).catch(() => false);
    setBusy(false);
    if (!ok) return;
    setEditing(null);
    onChanged();
  };
  const remove = async () => {
    if (busy) return;
    setBusy(true);
    const ok = await deleteTaskComment(comment.id).catch(() => false);
    setBusy(false);
    if (ok) onChanged();
  };

  return (
    <div className={pending ? "v2-task-comment is-pending" : "v2-task-comment"} data-comment-id={comment.id}>
      <MemberAvatar userId={comment.authorUserId} members={people} size={26} />
      <div className="v2-task-comment-main">
        <div className="v2-task-comment-head">
          <span className="v2-task-comment-author">{name}</span>
          {pending ? (
            <em className="v2-task-comment-meta">{t("atXx5S")}</em>
          ) : (
            <span className="v2-task-comment-meta">
              {formatTime(comment.createdAt)}
              {comment.editedAt && ` · ${t("1zeT4O")}`}
            </span>
          )}
          {mine && !pending && editing === null && (
            <span className="v2-task-comment-actions">
              <TaskIconButton className="v2-task-comment-action" label={t("-DMB12")} onClick={() => setEditing(comment.body)}>
                <Pencil size={12} aria-hidden="true" />
              </TaskIconButton>
              <TaskIconButton className="v2-task-comment-action" label={t("A0W5Si")} onClick={() => void remove()}>
                <X size={12} aria-hidden="true" />
              </TaskIconButton>
            </span>
          )}
        </div>
        {editing === null ? (
          <div className="v2-task-comment-body">
            {commentPieces(comment.body, people).map((piece, i) =>
              piece.mention ? (
                <span key={i} className="v2-task-mention">
                  {piece.text}
                </span>
              ) : (
                <span key={i}>{piece.text}</span>
              ),
            )}
          </div>
        ) : (
          <div className="v2-task-comment-edit">
            <textarea
              className="v2-input"
              rows={2}
              autoFocus
              value={editing}
              onChange={(e) => setEditing(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  void save();
                } else if (e.key === "Escape") {
                  e.stopPropagation();
                  setEditing(null);
                }
              }}
            />
            <div className="v2-task-comment-edit-buttons">
              <button type="button" className="v2-btn v2-btn-ghost" onClick={() => setEditing(null)}>
                {t("enrwCa")}
              </button>
              <button type="button" className="v2-btn v2-btn-accent" disabled={editing.trim() === "" || busy} onClick={() => void save()}>
                {t("DOa2u_")}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export interface TaskCommentListProps {
  discussion: Pick<TaskDiscussion, "comments" | "pending" | "reload">;
  people: readonly TaskPerson[];
  myId: string | null;
  locale: string;
}

export function TaskCommentList({ discussion, people, myId, locale }: TaskCommentListProps) {
  const t = useT();
  const { comments, pending, reload } = discussion;
  const stored = new Set(comments.map((c) => c.id));
  // The service keeps the id the comment was written with: one it already has is not shown twice.
  const waiting = pending.filter((p) => !stored.has(p.id));
  const formatTime = (iso: string | null) => formatTaskTime(iso, locale);
  if (comments.length === 0 && waiting.length === 0) return <div className="v2-task-empty">{t("kXUzWP")}</div>;
  return (
    <div className="v2-task-comments">
      {comments.map((c) => (
        <TaskCommentItem key={c.id} comment={c} people={people} myId={myId} formatTime={formatTime} onChanged={reload} />
      ))}
      {waiting.map((p) => (
        <TaskCommentItem
          key={p.id}
          pending
          comment={{ id: p.id, authorUserId: p.authorUserId, authorName: null, authorEmail: null, body: p.body, createdAt: p.createdAt, editedAt: null }}
          people={people}
          myId={myId}
          formatTime={formatTime}
          onChanged={reload}
        />
      ))}
    </div>
  );
}

function historyText(entry: TaskActivity, t: (id: MessageKey, values?: Record<string, unknown>) => string): string {
  switch (entry.kind) {
    case "created":
      return t("iWorem");
    case "completed":
      return t("Z4s0x8");
    case "reopened":
      return t("egFFZl");
    case "commented":
      return t("HfGI_b");
    case "attached":
      return entry.detail ? t("ilf_vq", { 0: entry.detail }) : t("rS5af4");
    case "attachment_removed":
      return entry.detail ? t("ikCpA9", { 0: entry.detail }) : t("fHLiXM");
    default:
      return entry.detail || entry.kind;
  }
}

export function TaskHistoryList({ history, people, myId, locale }: { history: readonly TaskActivity[]; people: readonly TaskPerson[]; myId: string | null; locale: string }) {
  const t = useT();
  if (history.length === 0) return <div className="v2-task-empty">{t("t7pQII")}</div>;
  return (
    <div className="v2-task-history">
      {history.map((entry) => (
        <div key={entry.id} className="v2-task-history-line">
          <span className="v2-task-history-dot" aria-hidden="true" />
          <span className="v2-task-history-text">
            <b>{personName(entry.actorUserId, people, myId, t, entry.actorName)}</b> {historyText(entry, t)}
          </span>
          <span className="v2-task-history-time">{formatTaskTime(entry.createdAt, locale)}</span>
        </div>
      ))}
    </div>
  );
}

export interface TaskCommentComposerProps {
  taskId: string | null;
  people: readonly TaskPerson[];
  myId: string | null;
  /** Called after a post that was stored or queued, so the list shows it. */
  onPosted(): void;
}

export function TaskCommentComposer({ taskId, people, myId, onPosted }: TaskCommentComposerProps) {
  const t = useT();
  const [text, setText] = useState("");
  const [posting, setPosting] = useState(false);
  const [rejected, setRejected] = useState(false);
  const [query, setQuery] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const caret = useRef(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const placeCaret = useRef<number | null>(null);

  useEffect(() => {
    setText("");
    setRejected(false);
    setQuery(null);
  }, [taskId]);
  useLayoutEffect(() => {
    const at = placeCaret.current;
    placeCaret.current = null;
    if (at !== null) area.current?.setSelectionRange(at, at);
  });

  const candidates = query === null ? [] : mentionCandidates(query, people, myId);

  const change = (value: string, at: number) => {
    setText(value);
    caret.current = at;
    setQuery(mentionQuery(value, at));
    setHighlight(0);
  };
  const insert = (person: TaskPerson) => {
    const next = insertMention(text, caret.current, mentionName(person) || person.email || "");
    setText(next.text);
    caret.current = next.caret;
    placeCaret.current = next.caret;
    setQuery(null);
  };
  const post = async () => {
    const body = text.trim();
    if (body === "" || !taskId || posting) return;
    setPosting(true);
    setRejected(false);
    const result = await postTaskComment(taskId, body, myId).catch(() => "pending" as const);
    setPosting(false);
    if (result === "rejected") {
      setRejected(true);
      return;
    }
    setText("");
    onPosted();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (candidates.length > 0) {
      const step = (d: number) => setHighlight((h) => (h + d + candidates.length) % candidates.length);
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        step(e.key === "ArrowDown" ? 1 : -1);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        insert(candidates[highlight] ?? (candidates[0] as TaskPerson));
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        setQuery(null);
        return;
      }
    }
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void post();
    }
  };

  let mentionList: ReactNode = null;
  if (candidates.length > 0) {
    mentionList = (
      <div className="v2-task-mentions" role="listbox">
        {candidates.map((p, i) => (
          <div
            key={p.userId}
            role="option"
            aria-selected={i === highlight}
            className={i === highlight ? "v2-task-mention-option is-active" : "v2-task-mention-option"}
            onMouseEnter={() => setHighlight(i)}
            // Pressing must not take the focus from the text area, which would close the list.
            onMouseDown={(e) => {
              e.preventDefault();
              insert(p);
            }}
          >
            <MemberAvatar userId={p.userId} members={people} size={20} />
            <span>{p.displayName || p.email || p.userId}</span>
          </div>
        ))}
      </div>
    );
  }

  return (
    <div className="v2-task-composer">
      {rejected && <div className="v2-task-message is-error">{t("fRyEaG")}</div>}
      <div className="v2-task-composer-row">
        <MemberAvatar userId={myId} members={people} size={26} />
        <div className="v2-task-composer-field">
          {mentionList}
          <textarea
            ref={area}
            className="v2-input v2-task-composer-input"
            rows={1}
            placeholder={t("-uG67W")}
            value={text}
            onChange={(e) => change(e.target.value, e.target.selectionStart ?? e.target.value.length)}
            onKeyDown={onKeyDown}
            onBlur={() => setQuery(null)}
          />
        </div>
        <button type="button" className="v2-btn v2-btn-accent" disabled={text.trim() === "" || posting} onClick={() => void post()}>
          {t("VuiYMW")}
        </button>
      </div>
    </div>
  );
}
