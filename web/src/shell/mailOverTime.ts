/**
 * The main window's services that hold mail in time: the jobs that wake snoozes, show calendar
 * reminders, send scheduled mail, fire follow-ups and release bundles, the snooze mirror, and the
 * notifier with what its actions do in this window.
 */
import { archiveThread } from "../actions/emailActions";
import { OPEN_COMPOSE_EVENT, type OpenComposeDetail } from "../app/compose/composeWindows";
import { showsFrame } from "../core/desktop/composeShortcut";
import { startBundleChecker, stopBundleChecker } from "../core/data/bundles";
import { startFollowUpChecker, stopFollowUpChecker } from "../core/data/followUps";
import { initNotifications, setNotificationActionHandlers, type NotificationContext } from "../core/notifications/notifier";
import { startReminderChecker, stopReminderChecker } from "../core/notifications/reminders";
import { startSnoozeChecker, stopSnoozeChecker } from "../core/snooze/snooze";
import { startSnoozeSync } from "../services/cloud/snoozeMirror";
import { startScheduledSendChecker, stopScheduledSendChecker } from "../services/jobs/scheduledSend";
import { useComposerStore } from "../stores/composerStore";
import { openThread } from "../stores/threadNavigation";

function replyTo(context: NotificationContext): void {
  const subject = context.subject ? `Re: ${context.subject}` : "";
  if (showsFrame()) {
    const to = context.fromAddress ? [{ name: context.from || context.fromAddress, email: context.fromAddress }] : [];
    const detail: OpenComposeDetail = { to, cc: [], bcc: [], subject, bodyHtml: "" };
    window.dispatchEvent(new CustomEvent(OPEN_COMPOSE_EVENT, { detail }));
    return;
  }
  useComposerStore.getState().openComposer({ mode: "reply", to: context.fromAddress ? [context.fromAddress] : [], subject, threadId: context.threadId });
}

/** Starts the jobs in their start-up order, the mirror between the first two, then the notifier. */
export async function startMailOverTime(): Promise<void> {
  setNotificationActionHandlers({
    reply: replyTo,
    archive: (context) => archiveThread(context.accountId, context.threadId, []),
    open: (context) => openThread(context.threadId),
  });
  startSnoozeChecker();
  startSnoozeSync();
  startReminderChecker();
  startScheduledSendChecker();
  startFollowUpChecker();
  startBundleChecker();
  await initNotifications();
}

/** Stops the jobs, settling when their runs under way have finished; the mirror's listeners stay. */
export async function stopMailOverTime(): Promise<void> {
  await Promise.all([stopSnoozeChecker(), stopReminderChecker(), stopScheduledSendChecker(), stopFollowUpChecker(), stopBundleChecker()]);
}
