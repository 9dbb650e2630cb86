import type { DarivBridge } from "./bridge";

export interface RecordedCall {
  name: string;
  argsJson: string;
  args: unknown;
}

type Handler = (args: unknown) => unknown;

/**
 * A stand-in for the host's injected bridge, for tests. Commands answer through `handle`; a
 * command without a handler resolves with null, as a host command without a result does. A
 * handler that throws or returns a rejected promise makes the call reject with that value.
 */
export class FakeBridge implements DarivBridge {
  readonly calls: RecordedCall[] = [];
  /** How many times a page handler was registered through onEvent. */
  eventRegistrations = 0;
  private readonly handlers = new Map<string, Handler>();
  private eventHandler: ((event: string, payload: unknown) => void) | undefined;

  handle(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  invoke(name: string, argsJson: string): Promise<unknown> {
    const args: unknown = JSON.parse(argsJson);
    this.calls.push({ name, argsJson, args });
    const handler = this.handlers.get(name);
    if (!handler) return Promise.resolve(null);
    try {
      return Promise.resolve(handler(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  onEvent(handler: (event: string, payload: unknown) => void): void {
    this.eventRegistrations += 1;
    this.eventHandler = handler;
  }

  /** Delivers a host event as the real bridge would; false when no handler was registered. */
  emit(event: string, payload: unknown): boolean {
    if (!this.eventHandler) return false;
    this.eventHandler(event, payload);
    return true;
  }
}
