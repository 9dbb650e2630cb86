/**
 * The small controls the task screens share: their colours, people by user id, the done toggle,
 * chips, the month picker, popovers and their rows, the detail pane's field rows, and text fields
 * that save a moment after the user stops typing.
 */
import { Check, ChevronLeft, ChevronRight, X } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { upsertTask, type TeamMember, type TeamSubtask, type TeamTask } from "../../services/cloud/teamTasks";
import { useT } from "../../locales";
import { Avatar } from "../shared/Avatar";
import { avatarColor, avatarInitials } from "../shared/avatarLook";
import { cachedDateFormat, capitalizeFirst } from "../shared/locale";
import { toIsoDate } from "./taskDates";

export const PRIORITY_COLOURS = { high: "#A63D22", med: "#B89A4B", low: "#998E80" } as const;
export const DONE_COLOUR = "#6E8B5A";
export const ALERT_COLOUR = "#A63D22";
/** The check mark and the text on accent or done fills. */
export const ON_FILL_COLOUR = "#FFF9F0";

/** The people a task screen knows: team members, or the detail pane's wider list of the same shape. */
export type TaskPerson = Pick<TeamMember, "userId" | "email" | "displayName"> & Partial<Pick<TeamMember, "role">>;

export function memberName(userId: string | null | undefined, members: readonly TaskPerson[]): string | null {
  if (!userId) return null;
  const member = members.find((m) => m.userId === userId);
  return member ? member.displayName || member.email || null : null;
}

export interface MemberAvatarProps {
  userId: string | null | undefined;
  members: readonly TaskPerson[];
  size?: number;
}

export function MemberAvatar({ userId, members, size = 22 }: MemberAvatarProps) {
  const box: CSSProperties = { width: size, height: size, minWidth: size, fontSize: Math.max(8, Math.round(size * 0.4)) };
  if (!userId) return <span className="v2-task-avatar-empty" style={box} aria-hidden="true" />;
  const member = members.find((m) => m.userId === userId);
  if (member?.email) {
    return (
      <span title={member.displayName || member.email} style={{ display: "inline-flex" }}>
        <Avatar email={member.email} name={member.displayName ?? undefined} size="sm" style={box} />
      </span>
    );
  }
  // Someone known only by id: the id stands in for the name's initials and seeds the colour.
  return (
    <span
      className="v2-avatar v2-avatar-sm"
      style={{ ...box, background: avatarColor(userId), color: "#fff" }}
      title={member?.displayName ?? undefined}
    >
      {avatarInitials(member?.displayName, member?.displayName ? null : userId)}
    </span>
  );
}

export interface DoneToggleProps {
  done: boolean;
  onToggle(): void;
  size?: number;
}

export function DoneToggle({ done, onToggle, size = 18 }: DoneToggleProps) {
  const t = useT();
  return (
    <button
      type="button"
      className={done ? "v2-task-done-toggle is-done" : "v2-task-done-toggle"}
      style={{ width: size, height: size, minWidth: size }}
      aria-label={done ? t("ncj0JO") : t("q1OJkz")}
      aria-pressed={done}
      onClick={(e) => {
        // The row under the toggle selects on click; toggling must leave the selection alone.
        e.stopPropagation();
        onToggle();
      }}
    >
      {done && <Check size={Math.max(size - 6, 4)} strokeWidth={3} color={ON_FILL_COLOUR} aria-hidden="true" />}
    </button>
  );
}

/** A small icon button; its click stays with it (rows under it open or select on click). */
export function TaskIconButton({ label, onClick, className, children }: { label: string; onClick(): void; className: string; children: ReactNode }) {
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export type TaskChipTone = "plain" | "late" | "today" | "tag";

export function TaskChip({ children, tone = "plain", title }: { children: ReactNode; tone?: TaskChipTone; title?: string }) {
  return (
    <span className={`v2-task-chip is-${tone}`} title={title}>
      {children}
    </span>
  );
}

// Read at noon: a date written "YYYY-MM-DD" is the same day in every zone at that hour.
const atNoon = (iso: string): Date | null => {
  const [y, m, d] = iso.split("-").map(Number);
  if (!y || !m || !d) return null;
  return new Date(y, m - 1, d, 12);
};

const capitaliseWords = (text: string) => text.split(" ").map((w) => capitalizeFirst(w)).join(" ");

export interface MonthDatePickerProps {
  value: string | null | undefined;
  locale: string;
  onSelect(iso: string): void;
}

export function MonthDatePicker({ value, locale, onSelect }: MonthDatePickerProps) {
  const t = useT();
  // The month shown follows only the arrows: a pick must not move the grid under the pointer.
  const [month, setMonth] = useState(() => {
    const start = (value && atNoon(value)) || new Date();
    return { year: start.getFullYear(), month: start.getMonth() };
  });
  const today = toIsoDate(new Date());
  const first = new Date(month.year, month.month, 1, 12);
  const days = new Date(month.year, month.month + 1, 0, 12).getDate();
  const lead = (first.getDay() + 6) % 7;
  const weekdays = useMemo(() => {
    const narrow = cachedDateFormat(locale, { weekday: "narrow", timeZone: "UTC" });
    return Array.from({ length: 7 }, (_, i) => narrow.format(Date.UTC(2024, 0, 1 + i)));
  }, [locale]);
  const step = (delta: number) =>
    setMonth(({ year, month: m }) => {
      const next = new Date(year, m + delta, 1);
      return { year: next.getFullYear(), month: next.getMonth() };
    });
  return (
    <div className="v2-task-month">
      <div className="v2-task-month-head">
        <TaskIconButton className="v2-task-month-step" label={t("Qm7LwA")} onClick={() => step(-1)}>
          <ChevronLeft size={14} aria-hidden="true" />
        </TaskIconButton>
        <span className="v2-task-month-title">{capitaliseWords(cachedDateFormat(locale, { month: "long", year: "numeric" }).format(first))}</span>
        <TaskIconButton className="v2-task-month-step" label={t("Y_pLa_")} onClick={() => step(1)}>
          <ChevronRight size={14} aria-hidden="true" />
        </TaskIconButton>
      </div>
      <div className="v2-task-month-grid" role="grid">
        {weekdays.map((name, i) => (
          <span key={`w${i}`} className="v2-task-month-weekday">
            {name}
          </span>
        ))}
        {Array.from({ length: lead }, (_, i) => (
          <span key={`e${i}`} />
        ))}
        {Array.from({ length: days }, (_, i) => {
          const iso = toIsoDate(new Date(month.year, month.month, i + 1, 12));
          const cls = iso === value ? "v2-task-month-day is-value" : iso === today ? "v2-task-month-day is-today" : "v2-task-month-day";
          return (
            <button key={iso} type="button" className={cls} data-date={iso} onClick={() => onSelect(iso)}>
              {i + 1}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export interface TaskPopoverProps {
  children: ReactNode;
  align?: "left" | "right";
  width?: number;
  maxHeight?: number;
}

export function TaskPopover({ children, align = "left", width = 200, maxHeight = 260 }: TaskPopoverProps) {
  return (
    <div
      className={`v2-task-popover is-${align}`}
      style={{ width, maxHeight }}
      // A click inside must not reach the field under it, which would toggle the popover shut.
      onClick={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

export function TaskMenuRow({ children, onClick, active = false }: { children: ReactNode; onClick(): void; active?: boolean }) {
  return (
    <button type="button" className="v2-task-menu-row" onClick={onClick} aria-current={active || undefined}>
      <span className="v2-task-menu-row-body">{children}</span>
      {active && <Check size={14} className="v2-task-menu-row-check" aria-hidden="true" />}
    </button>
  );
}

export function TaskFieldRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="v2-task-field-row">
      <span className="v2-task-field-label">{label}</span>
      <div className="v2-task-field-value">{children}</div>
    </div>
  );
}

export function TaskFieldButton({ children, onClick, muted = false }: { children: ReactNode; onClick(e: MouseEvent): void; muted?: boolean }) {
  return (
    <button type="button" className={muted ? "v2-task-field-button is-muted" : "v2-task-field-button"} onClick={onClick}>
      {children}
    </button>
  );
}

export function TaskSectionHeading({ label, right }: { label: ReactNode; right?: ReactNode }) {
  return (
    <div className="v2-task-section-heading">
      <span className="v2-task-section-label">{label}</span>
      <span className="v2-task-section-rule" />
      {right}
    </div>
  );
}

export const FIELD_SAVE_DELAY_MS = 600;

export interface DebouncedField {
  value: string;
  onChange(text: string): void;
  onFocus(): void;
  onBlur(): void;
}

/**
 * A text bound to a stored value: saved 600 ms after the last keystroke and at once when the field
 * is left. While the user types, or a save is still due, changes of the stored value (another
 * device's edit arriving) do not replace the text under the cursor.
 */
export function useDebouncedField(identity: string, stored: string, save: (text: string) => void): DebouncedField {
  const [shown, setShown] = useState(stored);
  const focused = useRef(false);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saveRef = useRef(save);
  useLayoutEffect(() => {
    saveRef.current = save;
  });
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const flush = () => {
    stop();
    const text = pending.current;
    pending.current = null;
    if (text !== null) saveRef.current(text);
  };

  const storedRef = useRef(stored);
  storedRef.current = stored;
  useEffect(() => {
    focused.current = false;
    pending.current = null;
    stop();
    setShown(storedRef.current);
  }, [identity]);
  useEffect(() => {
    if (!focused.current && pending.current === null) setShown(stored);
  }, [stored]);
  // A pane closed while a save was still due keeps the text rather than losing it.
  useEffect(() => () => flush(), []);

  return {
    value: shown,
    onChange: (text) => {
      setShown(text);
      pending.current = text;
      stop();
      timer.current = setTimeout(flush, FIELD_SAVE_DELAY_MS);
    },
    onFocus: () => {
      focused.current = true;
    },
    onBlur: () => {
      focused.current = false;
      flush();
    },
  };
}

/** The latest value in a ref, for saves that land on top of whatever the pane shows by then. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

export function TaskTitleEditor({ task }: { task: TeamTask }) {
  const latest = useLatest(task);
  const field = useDebouncedField(task.id, task.title, (title) => void upsertTask({ ...latest.current, title }));
  const area = useRef<HTMLTextAreaElement>(null);
  const fit = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  };
  useLayoutEffect(fit, [task, field.value]);
  return (
    <textarea
      ref={area}
      rows={1}
      className={task.done ? "v2-task-title-editor is-done" : "v2-task-title-editor"}
      value={field.value}
      onChange={(e) => field.onChange(e.target.value)}
      onInput={fit}
      onFocus={field.onFocus}
      onBlur={field.onBlur}
    />
  );
}

const withSubtask = (task: TeamTask, id: string, change: (s: TeamSubtask) => TeamSubtask): TeamTask => ({
  ...task,
  subtasks: task.subtasks.map((s) => (s.id === id ? change(s) : s)),
});

export function SubtaskRow({ task, subtask }: { task: TeamTask; subtask: TeamSubtask }) {
  const t = useT();
  const latest = useLatest(task);
  const field = useDebouncedField(`${task.id}/${subtask.id}`, subtask.title, (title) => void upsertTask(withSubtask(latest.current, subtask.id, (s) => ({ ...s, title }))));
  return (
    <div className={subtask.done ? "v2-task-subtask is-done" : "v2-task-subtask"}>
      <DoneToggle size={15} done={subtask.done} onToggle={() => void upsertTask(withSubtask(latest.current, subtask.id, (s) => ({ ...s, done: !s.done })))} />
      <input
        className="v2-task-subtask-title"
        value={field.value}
        onChange={(e) => field.onChange(e.target.value)}
        onFocus={field.onFocus}
        onBlur={field.onBlur}
      />
      <TaskIconButton
        className="v2-task-subtask-delete"
        label={t("lfEDSg")}
        onClick={() => void upsertTask({ ...latest.current, subtasks: latest.current.subtasks.filter((s) => s.id !== subtask.id) })}
      >
        <X size={13} aria-hidden="true" />
      </TaskIconButton>
    </div>
  );
}
