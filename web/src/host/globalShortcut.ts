import { onBridgeReset } from "./bridge";
import { listen, type UnlistenFn } from "./event";
import { invokePlugin } from "./invoke";

export interface ShortcutEvent {
  shortcut: string;
  state: "Pressed" | "Released";
}

const handlers = new Map<string, (e: ShortcutEvent) => void>();
let unlisten: UnlistenFn | undefined;

// A swapped bridge (tests) drops every listener; the handlers go with them.
onBridgeReset(() => {
  handlers.clear();
  unlisten = undefined;
});

/**
 * Registers a system-wide shortcut such as "CmdOrCtrl+Shift+M" ("CmdOrCtrl" is Ctrl here). Rejects
 * when the desktop cannot grab keys (a Wayland session) or another program holds the combination.
 */
export async function register(shortcut: string, handler: (e: ShortcutEvent) => void): Promise<void> {
  await invokePlugin("global-shortcut", "register", { shortcut });
  handlers.set(shortcut, handler);
  unlisten ??= listen<ShortcutEvent>("global-shortcut", (e) => handlers.get(e.payload.shortcut)?.(e.payload));
}

export async function unregister(shortcut: string): Promise<void> {
  handlers.delete(shortcut);
  await invokePlugin("global-shortcut", "unregister", { shortcut });
}

export async function unregisterAll(): Promise<void> {
  handlers.clear();
  await invokePlugin("global-shortcut", "unregister_all");
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invokePlugin("global-shortcut", "is_registered", { shortcut });
}
