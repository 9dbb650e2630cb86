import { invokePlugin } from "./invoke";

export type NotificationPermission = "granted" | "denied" | "default" | "prompt" | "prompt-with-rationale";

export function isPermissionGranted(): Promise<boolean> {
  return invokePlugin<boolean>("notification", "is_permission_granted");
}

export function requestPermission(): Promise<NotificationPermission> {
  return invokePlugin<NotificationPermission>("notification", "request_permission");
}

export function sendNotification(options: { title: string; body?: string }): Promise<void> {
  return invokePlugin<void>("notification", "notify", { options });
}
