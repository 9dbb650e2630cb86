/**
 * Placeholder: printing and exporting a thread, a message's source, the contact and task side
 * panels and the task dialog of the thread view arrive with the pop-out windows. Until then the
 * operations refuse (the view logs it) and the panels and dialogs draw nothing.
 */
import type { DbMessage } from "../../core/data/messages";

const refuse = (): Promise<never> => Promise.reject(new Error("not implemented"));

export function printThread(_subject: string | null, _messages: readonly DbMessage[]): Promise<void> {
  return refuse();
}

export function exportThread(_subject: string | null, _messages: readonly DbMessage[]): Promise<void> {
  return refuse();
}

export function MessageSourceDialog(_props: { isOpen: boolean; messageId: string; accountId: string; onClose: () => void }) {
  return null;
}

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
