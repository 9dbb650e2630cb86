/**
 * The thread view's parts that leave the view: print, export and a message's source are built;
 * Placeholder: the contact and task side panels and the task dialog arrive later and draw nothing
 * until then.
 */
import type { DbMessage } from "../../core/data/messages";

export { exportThread, printThread } from "./threadExport";
export { MessageSourceDialog } from "./MessageSourceDialog";

export function ContactSidebar(_props: { email: string; name: string | null; accountId: string; onClose: () => void }) {
  return null;
}

export function ThreadTaskSidebar(_props: { accountId: string; threadId: string }) {
  return null;
}

export function CreateTaskDialog(_props: {
  threadId: string;
  accountId: string;
  messages: readonly DbMessage[];
  onClose: () => void;
  onCreated?: (taskId: string) => void;
}) {
  return null;
}
