import { currentBridge, onBridgeReset, type DarivBridge } from "./bridge";
import { invokePlugin } from "./invoke";

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

type Listener = (e: HostEvent<unknown>) => void;

// Each registration is its own entry, so the same callback registered twice is called twice and
// each unlisten removes exactly the registration it came from.
const listeners = new Map<string, Set<{ cb: Listener }>>();
let registeredWith: DarivBridge | undefined;

onBridgeReset(() => {
  listeners.clear();
  registeredWith = undefined;
});

function dispatch(event: string, payload: unknown): void {
  const entries = listeners.get(event);
  if (!entries) return;
  // A snapshot: a listener that unlistens itself or another must not change who hears this event.
  for (const entry of [...entries]) {
    try {
      entry.cb({ event, payload });
    } catch (e) {
      // One faulty subscriber must not deafen the rest.
      console.error(`listener for host event "${event}" failed`, e);
    }
  }
}

// The bridge accepts one handler only; it is installed on first use and then fans out.
function ensureRegistered(): void {
  const bridge = currentBridge();
  if (!bridge || bridge === registeredWith) return;
  bridge.onEvent(dispatch);
  registeredWith = bridge;
}

/**
 * Subscribes to a host event. Without a host bridge nothing is ever heard, but listening still
 * works, so components need not care whether they run inside the host.
 */
export function listen<T = unknown>(event: string, cb: (e: HostEvent<T>) => void): UnlistenFn {
  ensureRegistered();
  const entry = { cb: cb as Listener };
  let entries = listeners.get(event);
  if (!entries) {
    entries = new Set();
    listeners.set(event, entries);
  }
  entries.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

/** Sends an event to every window of the application (this one included). */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invokePlugin("event", "emit", { event, payload });
}

/** Sends an event to the window labelled `target` only. */
export async function emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
  await invokePlugin("event", "emit_to", { target, event, payload });
}
