/** "Create Task from Email": the model's proposal for the thread, corrected by the user and stored. */
import { Calendar, Flag, Loader2, Sparkles, X } from "lucide-react";
import { useEffect, useState } from "react";
import type { DbMessage } from "../../core/data/messages";
import { getIncompleteTaskCount, insertTask } from "../../core/data/tasks";
import { useTaskStore } from "../../stores/taskStore";
import { KIT_ROOT_CLASS } from "../Modal";
import { joinClasses } from "../Button";
import { useDarkUi } from "../useDarkUi";
import { suggestTaskFromThread, TASK_PRIORITIES, type TaskPriority } from "./taskLogic";

const PRIORITY_NAMES: Record<TaskPriority, string> = { none: "None", low: "Low", medium: "Medium", high: "High", urgent: "Urgent" };

const pad = (n: number) => String(n).padStart(2, "0");

/** The local calendar day of a moment, as a date field holds it. */
export function localDateField(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/**
 * 00:00 local time of the field's day, in UNIX seconds: the day shown is the day stored (midnight
 * UTC would read as the day before west of Greenwich).
 */
export function localMidnight(field: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(field);
  if (!m) return null;
  return Math.floor(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() / 1000);
}

const messageOf = (error: unknown, otherwise: string) => (error instanceof Error ? error.message : otherwise);

export function CreateTaskDialog({
  threadId,
  accountId,
  messages,
  onClose,
  onCreated,
}: {
  threadId: string;
  accountId: string;
  messages: readonly DbMessage[];
  onClose: () => void;
  onCreated?: (taskId: string) => void;
}) {
  const dark = useDarkUi();
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [priority, setPriority] = useState<TaskPriority>("medium");
  const [due, setDue] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    setLoading(true);
    setError(null);
    suggestTaskFromThread(threadId, accountId, messages)
      .then(
        (s) => {
          if (!current) return;
          setTitle(s.title);
          setDescription(s.description ?? "");
          setPriority(s.priority);
          setDue(s.dueDate != null ? localDateField(s.dueDate) : "");
        },
        (e: unknown) => current && setError(messageOf(e, "Failed to extract task")),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [threadId, accountId, messages]);

  const create = async () => {
    const trimmed = title.trim();
    if (trimmed === "" || saving) return;
    setSaving(true);
    try {
      const id = await insertTask({
        accountId,
        title: trimmed,
        description: description.trim() || null,
        priority,
        dueDate: due ? localMidnight(due) : null,
        threadId,
        threadAccountId: accountId,
      });
      useTaskStore.getState().setIncompleteCount(await getIncompleteTaskCount(accountId));
      onCreated?.(id);
      onClose();
    } catch (e) {
      setError(messageOf(e, "Failed to create task"));
      setSaving(false);
    }
  };

  const field = "w-full px-2 py-1.5 text-sm rounded-md border border-border-primary bg-bg-secondary text-text-primary";
  return (
    <div className={joinClasses(KIT_ROOT_CLASS, dark && "dark", "fixed inset-0 z-50 flex items-center justify-center")}>
      <div className="absolute inset-0 bg-black/40 backdrop-blur-sm" onClick={onClose} data-testid="task-dialog-backdrop" />
      <div role="dialog" aria-label="Create Task from Email" className="relative w-[480px] max-w-[90vw] rounded-lg border border-border-primary bg-bg-primary shadow-xl">
        <div className="flex items-center justify-between px-4 py-3 border-b border-border-primary">
          <h2 className="flex items-center gap-2 text-sm font-semibold text-text-primary">
            <Sparkles size={14} className="text-accent" />
            Create Task from Email
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className="text-text-tertiary hover:text-text-primary">
            <X size={14} />
          </button>
        </div>
        <div className="p-4 space-y-3">
          {loading ? (
            <p className="flex items-center gap-2 text-sm text-text-secondary">
              <Loader2 size={14} className="animate-spin" />
              Extracting task from email...
            </p>
          ) : error !== null && title === "" ? (
            <p className="text-sm text-danger">{error}</p>
          ) : (
            <>
              <label className="block text-xs text-text-secondary">
                Title
                <input autoFocus value={title} onChange={(e) => setTitle(e.target.value)} className={field} />
              </label>
              <label className="block text-xs text-text-secondary">
                Description
                <textarea rows={3} value={description} onChange={(e) => setDescription(e.target.value)} className={field} />
              </label>
              <div className="flex gap-3">
                <label className="flex-1 block text-xs text-text-secondary">
                  <span className="inline-flex items-center gap-1">
                    <Flag size={11} />
                    Priority
                  </span>
                  <select value={priority} onChange={(e) => setPriority(e.target.value as TaskPriority)} className={field}>
                    {TASK_PRIORITIES.map((p) => (
                      <option key={p} value={p}>
                        {PRIORITY_NAMES[p]}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="flex-1 block text-xs text-text-secondary">
                  <span className="inline-flex items-center gap-1">
                    <Calendar size={11} />
                    Due date
                  </span>
                  <input type="date" value={due} onChange={(e) => setDue(e.target.value)} className={field} />
                </label>
              </div>
              {error !== null && <p className="text-sm text-danger">{error}</p>}
            </>
          )}
        </div>
        {!loading && title !== "" && (
          <div className="flex justify-end gap-2 px-4 py-3 border-t border-border-primary">
            <button type="button" onClick={onClose} className="px-3 py-1.5 text-sm rounded-md text-text-secondary hover:bg-bg-hover">
              Cancel
            </button>
            <button type="button" disabled={title.trim() === "" || saving} onClick={() => void create()} className="px-3 py-1.5 text-sm rounded-md bg-accent text-white disabled:opacity-50">
              {saving ? "Creating..." : "Create Task"}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
