/**
 * A bridge for notification tests: the desktop's notification service and the window service
 * are recorded here (what a notification server would show, what the window was asked to do);
 * every other call goes on to the real host it wraps. The service's permission and whether it
 * has action buttons are set by the test; `click` reports an action as the service would.
 */
import type { DarivBridge } from "../host";

export interface ShownNotification {
  id: number;
  title: string;
  body?: string;
  actionTypeId?: string;
  extra?: Record<string, unknown>;
}

export class NotificationRecorder implements DarivBridge {
  readonly shown: ShownNotification[] = [];
  readonly windowCalls: string[] = [];
  registeredTypes: unknown[] | null = null;
  granted = true;
  /** Whether the server shows action buttons; without them registering action types fails. */
  hasActions = true;
  private handler: ((event: string, payload: unknown) => void) | undefined;

  constructor(private readonly inner: DarivBridge) {}

  invoke(name: string, argsJson: string): Promise<unknown> {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    if (name.startsWith("plugin:window|")) {
      this.windowCalls.push(`${name.slice("plugin:window|".length)} ${String(args.label ?? "")}`.trim());
      return Promise.resolve(null);
    }
    switch (name) {
      case "plugin:notification|is_permission_granted":
        return Promise.resolve(this.granted);
      case "plugin:notification|request_permission":
        return Promise.resolve(this.granted ? "granted" : "denied");
      case "plugin:notification|register_action_types":
        if (!this.hasActions) return Promise.reject("the notification server shows no actions");
        this.registeredTypes = args.types as unknown[];
        return Promise.resolve(null);
      case "plugin:notification|notify": {
        const id = this.shown.length + 1;
        this.shown.push({ id, ...(args as Omit<ShownNotification, "id">) });
        return Promise.resolve(id);
      }
      default:
        return this.inner.invoke(name, argsJson);
    }
  }

  onEvent(handler: (event: string, payload: unknown) => void): void {
    this.handler = handler;
    this.inner.onEvent(handler);
  }

  /** The user picks `actionId` ("default" for the notification itself) on a shown notification. */
  click(notification: ShownNotification, actionId: string): void {
    if (!this.handler) throw new Error("nobody listens for notification actions");
    this.handler("notification-action", { actionId, notification });
  }
}
