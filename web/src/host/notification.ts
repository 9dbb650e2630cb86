import { listen, type UnlistenFn } from "./event";
import { invokePlugin } from "./invoke";

export interface NotificationAction {
  id: string;
  title: string;
}

export interface ActionType {
  id: string;
  actions: NotificationAction[];
}

export interface NotificationOptions {
  title: string;
  body?: string;
  /** One of the registered action types: its actions are shown as buttons. */
  actionTypeId?: string;
  /** Handed back unchanged with the action. */
  extra?: Record<string, unknown>;
}

export interface ActionEvent {
  /** The chosen action's id; "default" for a click on the notification itself. */
  actionId: string;
  notification: NotificationOptions & { id: number };
}

/** True when a notification server answers on the session bus. */
export function isPermissionGranted(): Promise<boolean> {
  return invokePlugin("notification", "is_permission_granted");
}

export function requestPermission(): Promise<"granted" | "denied"> {
  return invokePlugin("notification", "request_permission");
}

export async function registerActionTypes(types: ActionType[]): Promise<void> {
  await invokePlugin("notification", "register_action_types", { types });
}

/** Shows a notification; resolves with its id. */
export function sendNotification(options: NotificationOptions): Promise<number> {
  return invokePlugin("notification", "notify", { ...options });
}

/** Called when the user clicks an action of one of this program's notifications. */
export function onAction(cb: (e: ActionEvent) => void): UnlistenFn {
  return listen<ActionEvent>("notification-action", (e) => cb(e.payload));
}
