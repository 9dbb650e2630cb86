/**
 * Desktop notifications of the main window: new mail (mails arriving within two seconds of each
 * other become one notification), follow-up reminders and calendar reminders. The texts are fixed
 * Swedish texts.
 *
 * Each notification carries, in `extra`, the key of the thread it is about (the first thread of
 * its batch); an action the user picks on it acts on that thread, also after later notifications.
 * What an action does (open a composer, archive) belongs to the layers above; they hand their
 * handlers in with `setNotificationActionHandlers`.
 */
import {
  isPermissionGranted,
  onAction,
  registerActionTypes,
  requestPermission,
  sendNotification,
  type ActionEvent,
  type NotificationOptions,
} from "../../host/notification";
import { setFocus, show } from "../../host/windows";
import { getSetting } from "../settings/settings";

/** What an action needs to know of the notification's thread. */
export interface NotificationContext {
  threadId: string;
  accountId: string;
  fromAddress?: string;
  subject?: string;
  from?: string;
}

export interface NotificationActionHandlers {
  /** Opens a reply to the thread; the main window is already shown. */
  reply(context: NotificationContext): void | Promise<void>;
  /** Archives the thread. */
  archive(context: NotificationContext): Promise<unknown>;
  /** Opens the thread in the inbox; the main window is already shown. */
  open(context: NotificationContext): void | Promise<void>;
}

const EMAIL_TYPE = "email";
const BATCH_MS = 2000;
/** Notifications whose thread an action can still find. */
const CONTEXTS_KEPT = 50;
const CONTEXT_KEY = "contextKey";

let initialised = false;
let enabled = true;
let withActions = true;
let handlers: NotificationActionHandlers | null = null;
let unlisten: (() => void) | null = null;
/** The threads of the mails waiting to be notified, first come first. */
let batch: NotificationContext[] = [];
let batchCount = 0;
/** The sender and subject of the batch's first mail, thread or not: a batch of one shows them. */
let firstMail: { from: string; subject: string } | null = null;
let batchTimer: ReturnType<typeof setTimeout> | null = null;
/** Notification key → its thread; insertion order is age. */
const contexts = new Map<string, NotificationContext>();
let serial = 0;

export function setNotificationActionHandlers(next: NotificationActionHandlers | null): void {
  handlers = next;
}

function remember(context: NotificationContext | undefined): Record<string, unknown> | undefined {
  if (!context) return undefined;
  serial += 1;
  const key = `n${serial}`;
  contexts.set(key, context);
  while (contexts.size > CONTEXTS_KEPT) contexts.delete(contexts.keys().next().value as string);
  return { [CONTEXT_KEY]: key };
}

async function showNotification(options: NotificationOptions): Promise<void> {
  // Without registered types the host refuses any type id: such a platform gets plain notifications.
  const plain = !withActions;
  const { actionTypeId: _type, ...rest } = options;
  try {
    await sendNotification(plain ? rest : options);
  } catch (e) {
    console.warn("[notifications] showing failed:", e);
  }
}

async function bringMainWindowForward(): Promise<void> {
  try {
    await show("main");
    await setFocus("main");
  } catch (e) {
    console.warn("[notifications] main window not shown:", e);
  }
}

async function handleAction(event: ActionEvent): Promise<void> {
  const key = event.notification.extra?.[CONTEXT_KEY];
  const context = typeof key === "string" ? contexts.get(key) : undefined;
  const usable = context && context.threadId && context.accountId ? context : undefined;
  if (event.actionId === "reply" && usable) {
    await bringMainWindowForward();
    await handlers?.reply(usable);
    return;
  }
  if (event.actionId === "archive" && usable) {
    try {
      await handlers?.archive(usable);
    } catch (e) {
      console.error("[notifications] Archive from notification failed:", e);
    }
    return;
  }
  await bringMainWindowForward();
  if (context?.threadId) await handlers?.open(context);
}

/** Prepares desktop notifications once per window: the setting, the permission and the actions. */
export async function initNotifications(): Promise<void> {
  if (initialised) return;
  initialised = true;
  enabled = (await getSetting("notifications_enabled").catch(() => null)) !== "false";
  if (!enabled) return;
  let granted = await isPermissionGranted().catch(() => false);
  if (!granted) granted = (await requestPermission().catch(() => "denied")) === "granted";
  if (!granted) {
    enabled = false;
    console.warn("[notifications] Permission denied — OS notifications disabled. In-app toasts will still work.");
    return;
  }
  try {
    await registerActionTypes([
      { id: "default", actions: [] },
      {
        id: EMAIL_TYPE,
        actions: [
          { id: "reply", title: "Svara" },
          { id: "archive", title: "Arkivera" },
        ],
      },
    ]);
    unlisten = onAction((event) => {
      void handleAction(event).catch((e: unknown) => console.error("[notifications] action failed:", e));
    });
  } catch {
    withActions = false;
    console.warn("[notifications] Action handlers not available on this platform");
  }
}

function flushBatch(): void {
  const count = batchCount;
  const first = batch[0];
  const only = firstMail;
  batchTimer = null;
  batchCount = 0;
  batch = [];
  firstMail = null;
  let title: string;
  let body: string;
  if (count === 1) {
    title = only?.from || "Nytt mail";
    body = only?.subject || "(inget ämne)";
  } else {
    title = `${count} nya mail`;
    body = first?.from ? `från ${first.from} m.fl.` : "Nya meddelanden i inkorgen";
  }
  const extra = remember(first);
  console.log(`[notifications] Sent OS notification (${count} mail)`);
  void showNotification({ title, body, actionTypeId: EMAIL_TYPE, ...(extra ? { extra } : {}) });
}

/** Counts one new mail into the current batch; the notification follows 2 s after the batch's last mail. */
export function queueNewEmailNotification(from: string, subject: string, threadId: string, accountId: string, fromAddress: string): void {
  if (!enabled) return;
  batchCount += 1;
  firstMail ??= { from, subject };
  if (threadId) batch.push({ threadId, accountId, fromAddress, subject, from });
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = setTimeout(flushBatch, BATCH_MS);
}

/** Whether a new mail deserves a notification under the smart-notification settings. */
export function shouldNotifyNewMail(
  smartNotifications: boolean,
  notifyCategories: ReadonlySet<string>,
  vipAddresses: ReadonlySet<string>,
  category?: string | null,
  fromAddress?: string | null,
): boolean {
  if (!smartNotifications) return true;
  if (fromAddress && vipAddresses.has(fromAddress.trim().toLowerCase())) return true;
  return notifyCategories.has(category || "Primary");
}

export function notifyFollowUpReminder(subject: string, threadId: string, accountId: string): void {
  if (!enabled) return;
  const extra = threadId ? remember({ threadId, accountId, subject }) : undefined;
  void showNotification({ title: "Påminnelse", body: subject || "(inget ämne)", actionTypeId: EMAIL_TYPE, ...(extra ? { extra } : {}) });
}

export function notifyCalendarReminder(title: string, body: string): void {
  if (!enabled) return;
  void showNotification({ title, body, actionTypeId: "default" });
}

/** Test seam: the notifier as a fresh window has it. */
export function resetNotifierForTests(): void {
  initialised = false;
  enabled = true;
  withActions = true;
  unlisten?.();
  unlisten = null;
  if (batchTimer !== null) clearTimeout(batchTimer);
  batchTimer = null;
  batch = [];
  batchCount = 0;
  firstMail = null;
  contexts.clear();
  handlers = null;
}
