/**
 * The thread view's parts beside and outside the view: print, export, a message's source, the
 * task panel and the task dialog. Placeholder: the contact side panel arrives later and draws
 * nothing until then.
 */

export { exportThread, printThread } from "./threadExport";
export { MessageSourceDialog } from "./MessageSourceDialog";
export { ThreadTaskSidebar } from "../tasks/ThreadTaskSidebar";
export { CreateTaskDialog } from "../tasks/CreateTaskDialog";

export function ContactSidebar(_props: { email: string; name: string | null; accountId: string; onClose: () => void }) {
  return null;
}

