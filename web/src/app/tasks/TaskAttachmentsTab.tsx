/**
 * The attachments tab of a task: the files the cloud service keeps for it, opened through a private
 * copy, uploaded from a chosen file and deleted without asking.
 */
import { Loader2, Paperclip, Plus, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { openPath } from "../../host/opener";
import { useT } from "../../locales";
import { prepareAttachmentCopy } from "../reading/attachmentOpen";
import { TaskIconButton } from "./taskControls";
import {
  MAX_ATTACHMENT_BYTES,
  deleteTaskAttachment,
  downloadTaskAttachment,
  formatSize,
  listTaskAttachments,
  uploadTaskAttachment,
  type TaskAttachment,
} from "./taskAttachments";

const TASKS_CHANGED = "dariv-tasks-changed";

/**
 * The owner part of a task file's copy folder. The folder is keyed by the task and the whole
 * attachment id, so no two attachments (nor a mail's) share one.
 */
export const TASK_COPY_OWNER = "team-tasks";

export function TaskAttachmentRow({ attachment, onOpen, onRemove }: { attachment: TaskAttachment; onOpen(): void; onRemove(): void }) {
  const t = useT();
  return (
    <div className="v2-task-attachment" role="button" tabIndex={0} title={t("lw9Ujd")} onClick={onOpen} onKeyDown={(e) => e.key === "Enter" && onOpen()}>
      <Paperclip size={14} aria-hidden="true" />
      <span className="v2-task-attachment-name">{attachment.filename}</span>
      <span className="v2-task-attachment-size">{formatSize(attachment.size)}</span>
      <TaskIconButton className="v2-task-attachment-remove" label={t("cnXyg-")} onClick={onRemove}>
        <X size={13} aria-hidden="true" />
      </TaskIconButton>
    </div>
  );
}

export function TaskAttachmentsTab({ taskId }: { taskId: string }) {
  const t = useT();
  const [list, setList] = useState<TaskAttachment[]>([]);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const generation = useRef(0);

  const reload = useCallback(() => {
    const run = ++generation.current;
    listTaskAttachments(taskId)
      .catch(() => [])
      .then((found) => {
        if (run === generation.current) setList(found);
      });
  }, [taskId]);
  useEffect(() => {
    setList([]);
    reload();
    window.addEventListener(TASKS_CHANGED, reload);
    return () => window.removeEventListener(TASKS_CHANGED, reload);
  }, [reload]);

  const tooLarge = () => toastHub.push({ kind: "error", title: t("O_CkWF"), body: t("DmDXOG") });
  const upload = async (file: File) => {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      tooLarge();
      return;
    }
    setUploading(true);
    try {
      const stored = await uploadTaskAttachment(taskId, file).catch(() => null);
      if (stored === "too_large") tooLarge();
      else if (stored) reload();
      else toastHub.push({ kind: "error", title: t("eJ0Jfj"), body: t("0Mciuq") });
    } finally {
      setUploading(false);
    }
  };

  const open = async (attachment: TaskAttachment) => {
    try {
      const bytes = await downloadTaskAttachment(attachment.id);
      if (!bytes) throw new Error(t("Y8TLo0"));
      const path = await prepareAttachmentCopy({ accountId: TASK_COPY_OWNER, messageId: taskId, attachmentId: attachment.id, name: attachment.filename, bytes });
      await openPath(path);
    } catch (error) {
      toastHub.push({ kind: "error", title: t("5yL-CP"), body: errorMessage(error) });
    }
  };

  const remove = async (attachment: TaskAttachment) => {
    const removed = await deleteTaskAttachment(attachment.id).catch(() => false);
    if (removed) reload();
    else toastHub.push({ kind: "error", title: t("uGecgg"), body: t("0Mciuq") });
  };

  return (
    <div className="v2-task-attachments">
      {list.map((a) => (
        <TaskAttachmentRow key={a.id} attachment={a} onOpen={() => void open(a)} onRemove={() => void remove(a)} />
      ))}
      <input
        ref={picker}
        type="file"
        hidden
        data-testid="task-attachment-picker"
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Emptied so that choosing the same file again is a change too.
          e.target.value = "";
          if (file) void upload(file);
        }}
      />
      <button type="button" className="v2-task-attach-button" disabled={uploading} onClick={() => picker.current?.click()}>
        {uploading ? <Loader2 size={14} className="v2-task-spin" aria-hidden="true" /> : <Plus size={14} aria-hidden="true" />}
        {uploading ? t("LCtiIP") : t("7cUzqI")}
      </button>
    </div>
  );
}
