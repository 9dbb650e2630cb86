/** One task as a row (with its subtasks folded under it), and the field that adds a task. */
import { Calendar, CheckCircle2, ChevronDown, ChevronRight, Circle, Link2, Plus, Repeat, Trash2 } from "lucide-react";
import { useState, type KeyboardEvent, type MouseEvent } from "react";
import type { TaskRow as Task } from "../../core/data/tasks";
import { joinClasses } from "../Button";
import { dueText, dueTone, isCompleted, PRIORITY_LOOK, priorityOf, readRepeatRule, tagsOf } from "./taskLogic";

export interface TaskRowProps {
  task: Task;
  subtasks?: readonly Task[] | undefined;
  onToggleComplete: (id: string, completed: boolean) => void;
  onSelect?: ((id: string) => void) | undefined;
  onDelete?: ((id: string) => void) | undefined;
  isSelected?: boolean;
  compact?: boolean;
}

// The row's own controls act without selecting the row.
const only = (fn: () => void) => (e: MouseEvent) => {
  e.stopPropagation();
  fn();
};

export function TaskRow({ task, subtasks, onToggleComplete, onSelect, onDelete, isSelected = false, compact = false }: TaskRowProps) {
  const [expanded, setExpanded] = useState(false);
  const done = isCompleted(task);
  const look = PRIORITY_LOOK[priorityOf(task.priority)];
  const subs = subtasks ?? [];
  const tags = tagsOf(task);
  return (
    <div data-task-id={task.id}>
      <div
        role="button"
        tabIndex={0}
        onClick={() => onSelect?.(task.id)}
        className={joinClasses(
          "group flex items-start gap-2 px-3 py-2 rounded-md border border-transparent cursor-default hover:bg-bg-hover",
          done && "opacity-60",
          isSelected && "bg-accent/10 border-accent",
        )}
      >
        <button
          type="button"
          aria-label={done ? "Mark incomplete" : "Mark complete"}
          onClick={only(() => onToggleComplete(task.id, !done))}
          className={joinClasses("mt-0.5 shrink-0", done ? "text-success" : look.check)}
        >
          {done ? <CheckCircle2 size={16} /> : <Circle size={16} />}
        </button>
        <div className="flex-1 min-w-0">
          <div className="flex items-center gap-1.5">
            {look.dot && <span className={joinClasses("w-1.5 h-1.5 rounded-full shrink-0", look.dot)} data-priority-dot />}
            <span className={joinClasses("text-sm truncate", done ? "line-through text-text-tertiary" : "text-text-primary")}>{task.title}</span>
          </div>
          {!compact && (
            <div className="flex flex-wrap items-center gap-1.5 mt-1 text-xs text-text-tertiary">
              {task.due_date != null && (
                <span className={joinClasses("inline-flex items-center gap-1 px-1.5 rounded", dueTone(task.due_date))} data-due>
                  <Calendar size={11} />
                  {dueText(task.due_date)}
                </span>
              )}
              {readRepeatRule(task.recurrence_rule) && <Repeat size={11} aria-label="Repeats" />}
              {task.thread_id && <Link2 size={11} aria-label="Linked to a thread" />}
              {subs.length > 0 && <span data-subtask-count>{`${subs.filter(isCompleted).length}/${subs.length}`}</span>}
              {tags.map((tag) => (
                <span key={tag} className="px-1.5 rounded bg-bg-tertiary text-text-secondary">
                  {tag}
                </span>
              ))}
            </div>
          )}
        </div>
        <div className="flex items-center gap-1 opacity-0 group-hover:opacity-100">
          {subs.length > 0 && (
            <button type="button" aria-label={expanded ? "Collapse subtasks" : "Expand subtasks"} onClick={only(() => setExpanded(!expanded))} className="text-text-tertiary">
              {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
            </button>
          )}
          {onDelete && (
            <button type="button" aria-label="Delete task" onClick={only(() => onDelete(task.id))} className="text-text-tertiary hover:text-danger">
              <Trash2 size={14} />
            </button>
          )}
        </div>
      </div>
      {expanded && (
        <div className="pl-6">
          {subs.map((sub) => (
            <TaskRow key={sub.id} task={sub} onToggleComplete={onToggleComplete} onSelect={onSelect} compact />
          ))}
        </div>
      )}
    </div>
  );
}

export function TaskQuickAdd({ onAdd, placeholder = "Add a task..." }: { onAdd: (title: string) => void; placeholder?: string }) {
  const [text, setText] = useState("");
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const title = text.trim();
    if (title === "") return;
    onAdd(title);
    setText("");
  };
  return (
    <div className="flex items-center gap-2 px-3 py-2 border-t border-border-primary">
      <Plus size={14} className="text-text-tertiary shrink-0" />
      <input
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder={placeholder}
        className="flex-1 min-w-0 bg-transparent text-sm text-text-primary placeholder:text-text-tertiary outline-none"
      />
    </div>
  );
}
