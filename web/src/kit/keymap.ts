/**
 * The key map of the earlier frame: which key runs which command. The defaults are the letters
 * the menus and the thread toolbar show as hints; the user's overrides (the setting
 * `custom_shortcuts`, a JSON record of command id → key) are laid over them at start-up.
 */
import { create } from "zustand";
import { getSetting } from "../core/settings/settings";

export const SHORTCUT_COMMANDS = [
  "action.compose",
  "action.reply",
  "action.replyAll",
  "action.forward",
  "nav.escape",
  "action.moveToFolder",
  "action.createTaskFromEmail",
] as const;
export type ShortcutCommand = (typeof SHORTCUT_COMMANDS)[number];

export type KeyBindings = Readonly<Record<ShortcutCommand, string>>;

export const DEFAULT_KEY_BINDINGS: KeyBindings = {
  "action.compose": "c",
  "action.reply": "r",
  "action.replyAll": "a",
  "action.forward": "f",
  "nav.escape": "Escape",
  "action.moveToFolder": "v",
  "action.createTaskFromEmail": "t",
};

const isCommand = (id: string): id is ShortcutCommand => (SHORTCUT_COMMANDS as readonly string[]).includes(id);

/**
 * The defaults with the stored overrides over them. Anything that is not a record of known
 * commands to non-blank keys is left out entry by entry: one bad entry must not cost the others.
 */
export function mergeKeyBindings(stored: string | null): KeyBindings {
  const merged: Record<ShortcutCommand, string> = { ...DEFAULT_KEY_BINDINGS };
  if (stored === null) return merged;
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return merged;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return merged;
  for (const [id, key] of Object.entries(parsed as Record<string, unknown>)) {
    if (isCommand(id) && typeof key === "string" && key.trim() !== "") merged[id] = key.trim();
  }
  return merged;
}

export const useKeyMapStore = create<{ bindings: KeyBindings }>()(() => ({ bindings: DEFAULT_KEY_BINDINGS }));

/** Reads the overrides; never fails, since a window without shortcuts is still a window. */
export async function loadKeyMap(): Promise<void> {
  let stored: string | null = null;
  try {
    stored = await getSetting("custom_shortcuts");
  } catch (error) {
    console.warn("Failed to load shortcuts:", error);
  }
  useKeyMapStore.setState({ bindings: mergeKeyBindings(stored) });
}
