/**
 * The window service for tests of pop-outs: `dariv-hostd` has no windows, so the windows a page
 * opens, focuses or lists are kept here; every other call goes on to the host it wraps.
 */
import type { DarivBridge } from "../host";

export class WindowRecorder implements DarivBridge {
  readonly created: Array<{ label: string; url: string; title?: string; width?: number; height?: number; center?: boolean }> = [];
  readonly focused: string[] = [];
  readonly calls: Array<{ name: string; args: unknown }>;

  constructor(private readonly inner: DarivBridge & { calls: Array<{ name: string; args: unknown }> }) {
    this.calls = inner.calls;
  }

  invoke(name: string, argsJson: string): Promise<unknown> {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    switch (name) {
      case "plugin:window|list":
        return Promise.resolve(["main", ...this.created.map((w) => w.label)]);
      case "plugin:window|create":
        // As the host does: one window per label.
        if (this.created.some((w) => w.label === args.label)) return Promise.reject(`a window labelled ${String(args.label)} already exists`);
        this.created.push(args as WindowRecorder["created"][number]);
        return Promise.resolve(null);
      case "plugin:window|set_focus":
        this.focused.push(String(args.label));
        return Promise.resolve(null);
      default:
        return this.inner.invoke(name, argsJson);
    }
  }

  private handler: ((event: string, payload: unknown) => void) | undefined;

  onEvent(handler: (event: string, payload: unknown) => void): void {
    this.handler = handler;
    this.inner.onEvent(handler);
  }

  /** An event from the host to this window, as the desktop host sends before closing it. */
  fire(event: string, payload: unknown = null): void {
    if (!this.handler) throw new Error("the page listens for no host event");
    this.handler(event, payload);
  }
}
