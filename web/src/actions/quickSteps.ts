/**
 * Running a quick step: its actions one after another, each over all the chosen threads at once.
 * The threads leave the list when the whole step ends (or stops), not after the action that
 * moved them, so the user sees the step as one change.
 */
import { getMessagesForThread } from "../core/data/messages";
import { pinThread, unpinThread } from "../core/data/threads";
import { snoozeThread } from "../core/snooze/snooze";
import { setThreadCategory } from "../services/categories/categoryStore";
import { removesFromView, type QuickStep, type QuickStepAction, type QuickStepResult } from "../services/rules/quickSteps";
import { useThreadStore } from "../stores/threadStore";
import {
  addThreadLabel,
  archiveThread,
  markThreadRead,
  removeThreadLabel,
  spamThread,
  starThread,
  trashThread,
  type EmailActionResult,
} from "./emailActions";

// The IMAP and Microsoft 365 providers act only on the message ids they are given: an empty list
// would change nothing on those servers while the step reported success.
const storedIds = async (accountId: string, threadId: string) => (await getMessagesForThread(accountId, threadId)).map((m) => m.id);

type OnMessages = (accountId: string, threadId: string, ids: string[]) => Promise<EmailActionResult>;

const MAIL_ACTIONS: Record<string, OnMessages> = {
  archive: (a, t, ids) => archiveThread(a, t, ids),
  trash: trashThread,
  markRead: (a, t, ids) => markThreadRead(a, t, ids, true),
  markUnread: (a, t, ids) => markThreadRead(a, t, ids, false),
  star: (a, t, ids) => starThread(a, t, ids, true),
  unstar: (a, t, ids) => starThread(a, t, ids, false),
  spam: (a, t, ids) => spamThread(a, t, ids, true),
  notSpam: (a, t, ids) => spamThread(a, t, ids, false),
};

const eachThread = (threadIds: readonly string[], work: (threadId: string) => Promise<unknown>) => Promise.all(threadIds.map(work));

function setLabelInList(threadId: string, labelId: string, present: boolean): void {
  const store = useThreadStore.getState();
  const thread = store.threadMap.get(threadId);
  if (!thread || thread.labelIds.includes(labelId) === present) return;
  const labelIds = present ? [...thread.labelIds, labelId] : thread.labelIds.filter((l) => l !== labelId);
  store.updateThread(threadId, { labelIds });
}

/**
 * Runs one action over all the threads; answers whether it did anything (one that lacks its
 * parameter does nothing, and leaves the threads where they are).
 */
export async function runQuickStepAction(action: QuickStepAction, threadIds: readonly string[], accountId: string): Promise<boolean> {
  const mail = MAIL_ACTIONS[action.type];
  if (mail) {
    await eachThread(threadIds, async (t) => mail(accountId, t, await storedIds(accountId, t)));
    return true;
  }
  const params = action.params ?? {};
  switch (action.type) {
    case "pin":
    case "unpin": {
      const pinned = action.type === "pin";
      await eachThread(threadIds, async (t) => {
        await (pinned ? pinThread : unpinThread)(accountId, t);
        useThreadStore.getState().updateThread(t, { isPinned: pinned });
      });
      return true;
    }
    case "applyLabel":
    case "removeLabel": {
      const labelId = params.labelId;
      if (!labelId) return false;
      const adding = action.type === "applyLabel";
      await eachThread(threadIds, async (t) => {
        await (adding ? addThreadLabel : removeThreadLabel)(accountId, t, labelId);
        setLabelInList(t, labelId, adding);
      });
      return true;
    }
    case "moveToCategory": {
      const category = params.category;
      if (!category) return false;
      await eachThread(threadIds, (t) => setThreadCategory(accountId, t, category, true));
      window.dispatchEvent(new Event("dariv-sync-done"));
      return true;
    }
    case "snooze": {
      const duration = params.snoozeDuration;
      if (!duration) return false;
      const until = Date.now() + duration;
      await eachThread(threadIds, (t) => snoozeThread(accountId, t, until));
      return true;
    }
    case "reply":
    case "replyAll":
    case "forward": {
      const threadId = threadIds[0];
      if (threadId === undefined) return false;
      window.dispatchEvent(new CustomEvent("dariv-inline-reply", { detail: { threadId, accountId, mode: action.type } }));
      return true;
    }
    default:
      return false;
  }
}

/** Never throws: a failed action shows in the result. */
export async function executeQuickStep(step: QuickStep, threadIds: readonly string[], accountId: string): Promise<QuickStepResult> {
  const totalActions = step.actions.length;
  let completedActions = 0;
  let removed = false;
  const leaveList = () => {
    if (removed) useThreadStore.getState().removeThreads(threadIds);
  };
  for (const [index, action] of step.actions.entries()) {
    let acted: boolean;
    try {
      acted = await runQuickStepAction(action, threadIds, accountId);
    } catch (e) {
      if (step.continueOnError) continue;
      leaveList();
      return { success: false, completedActions, totalActions, error: e instanceof Error ? e.message : String(e), failedActionIndex: index };
    }
    completedActions += 1;
    if (acted && removesFromView(action.type)) removed = true;
  }
  leaveList();
  return { success: true, completedActions, totalActions };
}
