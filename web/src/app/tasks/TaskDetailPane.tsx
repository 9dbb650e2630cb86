/**
 * The tasks view's right-hand pane: one task, every field edited in place. Each edit saves the
 * task as it was passed in with only that field changed; the list reloads and passes the new
 * version back, so the pane holds no copy of its own beyond the text being typed.
 */
import { Calendar, Check, Flag, ListChecks, Mail, MoreHorizontal, Repeat, Trash2, User, Users, X } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { deleteTask, newTaskId, setTaskDone, taskCcRemove, upsertTask, type Team, type TeamMember, type TeamTask } from "../../services/cloud/teamTasks";
import { useT, type MessageKey } from "../../locales";
import { describeRecurrence } from "../reading/describeRecurrence";
import { cachedDateFormat } from "../shared/locale";
import { TaskAttachmentsTab } from "./TaskAttachmentsTab";
import { TaskCommentComposer, TaskCommentList, TaskHistoryList, formatTaskTime, useTaskDiscussion } from "./TaskComments";
import {
  ALERT_COLOUR,
  DONE_COLOUR,
  DoneToggle,
  MemberAvatar,
  MonthDatePicker,
  PRIORITY_COLOURS,
  SubtaskRow,
  TaskChip,
  TaskFieldButton,
  TaskFieldRow,
  TaskIconButton,
  TaskMenuRow,
  TaskPopover,
  TaskSectionHeading,
  TaskTitleEditor,
  memberName,
  useDebouncedField,
  type TaskPerson,
} from "./taskControls";
import { addDays, dueLabel, dueTone, toIsoDate } from "./taskDates";
import { TaskCcPicker, TaskOwnerPicker } from "./TaskPeoplePickers";
import { TaskRecurrenceDialog } from "./TaskRecurrenceDialog";

export interface TaskDetailPaneProps {
  task: TeamTask | null;
  members: readonly TeamMember[];
  teams: readonly Team[];
  myId: string;
  locale: string;
  width: number;
  suggestAccountId: string | null;
  onOpenThread(accountId: string, threadId: string): void;
  /** Absent: every source mail counts as the user's. */
  myAccountIds?: readonly string[];
  onClose(): void;
}

type Popover = "menu" | "assignee" | "due" | "belongs" | "prio" | "cc" | null;
type Tab = "comments" | "attachments" | "activity";

export const PRIORITY_LABELS: Readonly<Record<TeamTask["priority"], MessageKey>> = { high: "18jwj5", med: "fYIaya", low: "NfUU0l" };
const PRIORITIES = ["high", "med", "low"] as const;

const CREATED: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" };
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };

/** The coming Monday: Sunday gives the next day, Monday a week later. */
export function nextMonday(today: Date): Date {
  const ahead = (8 - today.getDay()) % 7;
  return addDays(today, ahead === 0 ? 7 : ahead);
}

const noonOf = (iso: string) => {
  const [y, m, d] = iso.split("-").map(Number);
  return new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1, 12);
};

/** The task's members plus its own assignee, creator and CC people from outside the teams. */
export function taskPeople(task: TeamTask | null, members: readonly TeamMember[]): TaskPerson[] {
  const people: TaskPerson[] = [...members];
  const add = (userId: string | null, email: string | null, displayName: string | null) => {
    if (userId && !people.some((p) => p.userId === userId)) people.push({ userId, email, displayName, role: "external" });
  };
  if (task) {
    add(task.assigneeUserId, task.assigneeEmail, task.assigneeName);
    add(task.creatorUserId, task.creatorEmail, task.creatorName);
    for (const c of task.cc) add(c.userId, c.email, c.displayName);
  }
  return people;
}

export function TaskDetailPane(props: TaskDetailPaneProps) {
  const t = useT();
  if (!props.task) {
    return (
      <aside className="v2-task-detail is-empty" style={{ width: props.width }}>
        <ListChecks size={34} aria-hidden="true" />
        <div>{t("rYVnyA")}</div>
        <div className="v2-task-detail-hint">{t("6Zz_8e")}</div>
      </aside>
    );
  }
  return <TaskDetail {...props} task={props.task} />;
}

function TaskDetail({ task, members, teams, myId, locale, width, suggestAccountId, onOpenThread, myAccountIds, onClose }: TaskDetailPaneProps & { task: TeamTask }) {
  const t = useT();
  const [popover, setPopover] = useState<Popover>(null);
  const [tab, setTab] = useState<Tab>("comments");
  const [newSubtask, setNewSubtask] = useState("");
  const [newTag, setNewTag] = useState("");
  const [recurrenceOpen, setRecurrenceOpen] = useState(false);
  const people = useMemo(() => taskPeople(task, members), [task, members]);
  const discussion = useTaskDiscussion(task.id);

  useEffect(() => {
    setPopover(null);
    setTab("comments");
    setNewSubtask("");
    setNewTag("");
    setRecurrenceOpen(false);
  }, [task.id]);

  // Debounced saves land on the newest version passed in, not the one shown at the keystroke.
  const latest = useRef(task);
  useLayoutEffect(() => {
    latest.current = task;
  });
  const save = (patch: Partial<TeamTask>) => void upsertTask({ ...task, ...patch });
  const notes = useDebouncedField(task.id, task.notes ?? "", (text) => void upsertTask({ ...latest.current, notes: text === "" ? null : text }));

  const toggle = (which: Exclude<Popover, null>) => (e: MouseEvent) => {
    e.stopPropagation();
    setPopover((open) => (open === which ? null : which));
  };
  const close = () => setPopover(null);
  const now = new Date();
  const today = toIsoDate(now);

  const personLabel = (userId: string | null) => memberName(userId, people) ?? (userId === myId ? t("kVqVk6") : t("isqq6T"));
  const ownMail = !myAccountIds || (task.sourceAccountId !== null && myAccountIds.includes(task.sourceAccountId));

  const dueText = (() => {
    if (!task.dueDate) return null;
    const label = dueLabel(task.dueDate, now, locale) ?? "";
    const date = cachedDateFormat(locale, DAY_MONTH).format(noonOf(task.dueDate));
    const text = label === date ? label : `${label} · ${date}`;
    return task.dueTime ? `${text} ${task.dueTime}` : text;
  })();
  const tone = dueTone(task, now);
  const team = teams.find((tm) => tm.id === task.teamId);
  const recurrenceText = (() => {
    if (!task.recurring) return "";
    const noon = Math.floor(noonOf(task.dueDate ?? today).getTime() / 1000);
    return describeRecurrence({ rrule: task.recurring, startTime: noon, endTime: noon, isAllDay: true }, { _: t, locale }) || t("f_e4EX");
  })();
  const doneSubtasks = task.subtasks.filter((s) => s.done).length;

  const addSubtask = () => {
    const title = newSubtask.trim();
    if (!title) return;
    setNewSubtask("");
    void upsertTask({ ...latest.current, subtasks: [...latest.current.subtasks, { id: newTaskId(), title, done: false, assigneeUserId: null, dueDate: null }] });
  };
  const addTag = () => {
    const tag = newTag.trim();
    setNewTag("");
    if (tag && !task.tags.includes(tag)) save({ tags: [...task.tags, tag] });
  };

  const choice = (iso: string, label: MessageKey) => (
    <TaskMenuRow
      active={task.dueDate === iso}
      onClick={() => {
        save({ dueDate: iso });
        close();
      }}
    >
      <span className="v2-task-due-choice">
        <span>{t(label)}</span>
        <span className="v2-task-menu-note">{cachedDateFormat(locale, DAY_MONTH).format(noonOf(iso))}</span>
      </span>
    </TaskMenuRow>
  );

  return (
    <aside className="v2-task-detail" style={{ width }} onClick={close} data-task-detail={task.id}>
      <div className="v2-task-detail-head">
        {task.sourceThreadId && task.sourceAccountId && (
          <button
            type="button"
            className="v2-task-source"
            title={ownMail ? t("ZN9r-k") : t("d1PiEX")}
            style={{ opacity: ownMail ? 1 : 0.55 }}
            onClick={() => onOpenThread(task.sourceAccountId as string, task.sourceThreadId as string)}
          >
            <Mail size={14} aria-hidden="true" />
            <span>{task.sourceSubject || t("ZN9r-k")}</span>
          </button>
        )}
        <span className="v2-task-detail-spacer" />
        <div className="v2-task-anchor">
          <TaskIconButton className="v2-task-head-button" label={t("dBoPyM")} onClick={() => setPopover((o) => (o === "menu" ? null : "menu"))}>
            <MoreHorizontal size={16} aria-hidden="true" />
          </TaskIconButton>
          {popover === "menu" && (
            <TaskPopover align="right" width={200}>
              <TaskMenuRow
                onClick={() => {
                  close();
                  setRecurrenceOpen(true);
                }}
              >
                <Repeat size={14} aria-hidden="true" /> {task.recurring ? t("peLHYy") : t("zTZfHW")}
              </TaskMenuRow>
              <TaskMenuRow
                onClick={() => {
                  close();
                  void deleteTask(task.id);
                  onClose();
                }}
              >
                <span className="v2-task-danger">
                  <Trash2 size={14} aria-hidden="true" /> {t("GZlyzL")}
                </span>
              </TaskMenuRow>
            </TaskPopover>
          )}
        </div>
        <TaskIconButton className="v2-task-head-button" label={t("PaW63y")} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </TaskIconButton>
      </div>

      <div className="v2-task-detail-body">
        <div className="v2-task-detail-title">
          <DoneToggle size={20} done={task.done} onToggle={() => void setTaskDone(task.id, !task.done)} />
          <TaskTitleEditor task={task} />
        </div>
        {(task.creatorUserId || task.createdAt) && (
          <div className="v2-task-detail-meta">
            {t("Tj-zJG")} {personLabel(task.creatorUserId)}
            {task.createdAt && ` · ${formatCreated(task.createdAt, locale)}`}
          </div>
        )}
        {task.done && task.doneAt && (
          <div className="v2-task-detail-meta is-done">
            <Check size={12} color={DONE_COLOUR} aria-hidden="true" /> {t("xx_TME")} {formatTaskTime(task.doneAt, locale)}
            {task.doneByUserId && ` · ${personLabel(task.doneByUserId)}`}
          </div>
        )}

        <div className="v2-task-fields">
          <TaskFieldRow label={t("hTdFJd")}>
            <div className="v2-task-anchor">
              <TaskFieldButton muted={!task.assigneeUserId} onClick={toggle("assignee")}>
                {task.assigneeUserId ? (
                  <>
                    <MemberAvatar userId={task.assigneeUserId} members={people} size={20} />
                    {memberName(task.assigneeUserId, people) ?? (task.assigneeUserId === myId ? t("x8vIrI") : t("isqq6T"))}
                  </>
                ) : (
                  <>
                    <User size={14} aria-hidden="true" /> {t("34FTx6")}
                  </>
                )}
              </TaskFieldButton>
              {popover === "assignee" && <TaskOwnerPicker task={task} members={members} teams={teams} people={people} suggestAccountId={suggestAccountId} onClose={close} />}
            </div>
          </TaskFieldRow>

          <TaskFieldRow label={t("fGvT2T")}>
            <div className="v2-task-anchor">
              <TaskFieldButton muted={!task.dueDate} onClick={toggle("due")}>
                <span className="v2-task-due-text" style={{ color: tone === "late" ? ALERT_COLOUR : tone === "today" ? "var(--v2-accent)" : undefined }}>
                  <Calendar size={14} aria-hidden="true" /> {dueText ?? t("kbG6Xi")}
                </span>
              </TaskFieldButton>
              {popover === "due" && (
                <TaskPopover width={248} maxHeight={520}>
                  {choice(today, "Ku5HCo")}
                  {choice(toIsoDate(addDays(now, 1)), "x28CIo")}
                  {choice(toIsoDate(nextMonday(now)), "rM0pjo")}
                  <MonthDatePicker
                    value={task.dueDate}
                    locale={locale}
                    onSelect={(iso) => {
                      save({ dueDate: iso });
                      close();
                    }}
                  />
                  <div className="v2-task-due-time">
                    <input type="time" className="v2-input" value={task.dueTime ?? ""} onChange={(e) => save({ dueTime: e.target.value || null })} />
                    {task.dueTime && (
                      <button type="button" className="v2-task-link-button" onClick={() => save({ dueTime: null })}>
                        {t("INndHk")}
                      </button>
                    )}
                  </div>
                  <TaskMenuRow
                    onClick={() => {
                      save({ dueDate: null, dueTime: null });
                      close();
                    }}
                  >
                    {t("kbG6Xi")}
                  </TaskMenuRow>
                </TaskPopover>
              )}
            </div>
          </TaskFieldRow>

          <TaskFieldRow label={t("rKuDJq")}>
            <div className="v2-task-anchor">
              <TaskFieldButton muted={!task.teamId} onClick={toggle("belongs")}>
                <Users size={14} aria-hidden="true" /> {task.teamId ? (team?.name ?? t("KM6m8p")) : t("0EcmAR")}
              </TaskFieldButton>
              {popover === "belongs" && (
                <TaskPopover width={230}>
                  <TaskMenuRow
                    active={!task.teamId}
                    onClick={() => {
                      save({ teamId: null });
                      close();
                    }}
                  >
                    {t("0EcmAR")}
                  </TaskMenuRow>
                  {teams.map((tm) => (
                    <TaskMenuRow
                      key={tm.id}
                      active={task.teamId === tm.id}
                      onClick={() => {
                        save({ teamId: tm.id });
                        close();
                      }}
                    >
                      {tm.name}
                    </TaskMenuRow>
                  ))}
                  {teams.length === 0 && <div className="v2-task-picker-note">{t("HkqjN6")}</div>}
                </TaskPopover>
              )}
            </div>
          </TaskFieldRow>

          <TaskFieldRow label={t("MT-dSo")}>
            <div className="v2-task-anchor">
              <TaskFieldButton onClick={toggle("prio")}>
                <Flag size={14} color={PRIORITY_COLOURS[task.priority]} aria-hidden="true" /> {t(PRIORITY_LABELS[task.priority] ?? "NfUU0l")}
              </TaskFieldButton>
              {popover === "prio" && (
                <TaskPopover width={170}>
                  {PRIORITIES.map((p) => (
                    <TaskMenuRow
                      key={p}
                      active={task.priority === p}
                      onClick={() => {
                        save({ priority: p });
                        close();
                      }}
                    >
                      <Flag size={14} color={PRIORITY_COLOURS[p]} aria-hidden="true" /> {t(PRIORITY_LABELS[p])}
                    </TaskMenuRow>
                  ))}
                </TaskPopover>
              )}
            </div>
          </TaskFieldRow>

          {task.recurring && (
            <TaskFieldRow label={t("UNMvsP")}>
              <TaskFieldButton
                onClick={(e) => {
                  e.stopPropagation();
                  setRecurrenceOpen(true);
                }}
              >
                <Repeat size={14} aria-hidden="true" /> <span className="v2-task-repeat-text">{recurrenceText}</span>
              </TaskFieldButton>
            </TaskFieldRow>
          )}

          <TaskFieldRow label={t("4aJ2yW")}>
            <div className="v2-task-tags">
              {task.tags.map((tag) => (
                <span key={tag} className="v2-task-tag">
                  <TaskChip tone="tag">{tag}</TaskChip>
                  <TaskIconButton className="v2-task-tag-remove" label={t("UFmQEE")} onClick={() => save({ tags: task.tags.filter((x) => x !== tag) })}>
                    <X size={11} aria-hidden="true" />
                  </TaskIconButton>
                </span>
              ))}
              <input
                className="v2-task-inline-input"
                placeholder={t("aW9rzH")}
                value={newTag}
                onChange={(e) => setNewTag(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    addTag();
                  }
                }}
              />
            </div>
          </TaskFieldRow>

          <TaskFieldRow label="CC">
            <div className="v2-task-tags v2-task-anchor">
              {task.cc.map((c) => (
                <span key={c.userId} className="v2-task-cc">
                  <MemberAvatar userId={c.userId} members={people} size={18} />
                  {c.displayName || c.email || t("isqq6T")}
                  <TaskIconButton className="v2-task-tag-remove" label={t("nriMmT")} onClick={() => void taskCcRemove(task.id, c.userId).catch(() => undefined)}>
                    <X size={11} aria-hidden="true" />
                  </TaskIconButton>
                </span>
              ))}
              <button type="button" className="v2-task-link-button" onClick={toggle("cc")}>
                {task.cc.length === 0 ? t("TuU1Np") : t("YUxLvr")}
              </button>
              {popover === "cc" && <TaskCcPicker task={task} people={people} suggestAccountId={suggestAccountId} onClose={close} />}
            </div>
          </TaskFieldRow>
        </div>

        <TaskSectionHeading label={t("lR1GTn")} />
        <textarea
          className="v2-task-notes"
          placeholder={t("opvKto")}
          value={notes.value}
          onChange={(e) => notes.onChange(e.target.value)}
          onFocus={notes.onFocus}
          onBlur={notes.onBlur}
        />

        <TaskSectionHeading
          label={t("SrVohj")}
          right={task.subtasks.length > 0 ? <span className="v2-task-count">{`${doneSubtasks}/${task.subtasks.length}`}</span> : undefined}
        />
        {task.subtasks.length > 0 && (
          <div className="v2-task-progress" role="presentation">
            <div style={{ width: `${(doneSubtasks / task.subtasks.length) * 100}%`, background: DONE_COLOUR }} />
          </div>
        )}
        {task.subtasks.map((s) => (
          <SubtaskRow key={s.id} task={task} subtask={s} />
        ))}
        <div className="v2-task-subtask is-new">
          <span className="v2-task-avatar-empty" style={{ width: 15, height: 15 }} aria-hidden="true" />
          <input
            className="v2-task-subtask-title"
            placeholder={t("04R8lX")}
            value={newSubtask}
            onChange={(e) => setNewSubtask(e.target.value)}
            onBlur={addSubtask}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                addSubtask();
              }
            }}
          />
        </div>

        <div className="v2-task-tabs" role="tablist">
          {(
            [
              ["comments", "dcTWM2", discussion.comments.length],
              ["attachments", "el3q1H", task.attachmentCount],
              ["activity", "mLYrxT", discussion.history.length],
            ] as const
          ).map(([id, label, count]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "v2-task-tab is-active" : "v2-task-tab"} onClick={() => setTab(id)}>
              {t(label)}
              {count > 0 && <span className="v2-task-count">{count}</span>}
            </button>
          ))}
        </div>
        {tab === "comments" && <TaskCommentList discussion={discussion} people={people} myId={myId || null} locale={locale} />}
        {tab === "activity" && <TaskHistoryList history={discussion.history} people={people} myId={myId || null} locale={locale} />}
        {tab === "attachments" && <TaskAttachmentsTab taskId={task.id} />}
      </div>
      {tab === "comments" && <TaskCommentComposer taskId={task.id} people={people} myId={myId || null} onPosted={discussion.reload} />}
      {recurrenceOpen && (
        <TaskRecurrenceDialog
          rule={task.recurring}
          anchorDate={task.dueDate ?? today}
          locale={locale}
          onSave={(rule) => {
            save({ recurring: rule });
            setRecurrenceOpen(false);
          }}
          onClose={() => setRecurrenceOpen(false)}
        />
      )}
    </aside>
  );
}

function formatCreated(iso: string, locale: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : cachedDateFormat(locale, CREATED).format(date);
}
