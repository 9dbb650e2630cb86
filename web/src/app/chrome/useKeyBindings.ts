import { useEffect } from "react";

/** Combination string ("mod+1", "shift+J", "global:Escape" …) → handler. */
export type KeyMap = Record<string, (event: KeyboardEvent) => void>;

const GLOBAL = "global:";

/** The fields of a key press the matcher reads; a DOM `KeyboardEvent` has them all. */
export type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey"> & {
  getModifierState?: (keyArg: string) => boolean;
};

/**
 * Where typing goes to text: inputs, text areas and content-editable elements (the rich-text editor).
 * Select boxes and buttons are not, so the list's plain keys keep working while they have the focus.
 */
export function isTextField(target: EventTarget | null): boolean {
  if (target === null || typeof (target as { tagName?: unknown }).tagName !== "string") return false;
  const element = target as HTMLElement;
  if (element.tagName === "INPUT" || element.tagName === "TEXTAREA") return true;
  // Test DOMs leave isContentEditable undefined; fall back to the attribute an editing host carries.
  if (typeof element.isContentEditable === "boolean") return element.isContentEditable;
  const host = element.closest?.("[contenteditable]");
  return host != null && host.getAttribute("contenteditable") !== "false";
}

/**
 * Windows reports AltGr as Ctrl+Alt; Chromium on Linux reports it as the AltGraph modifier with
 * neither Ctrl nor Alt. Either way the press types a character (AltGr+E is "€" in Swedish) and
 * must not be read as a shortcut.
 */
function isAltGr(press: KeyPress): boolean {
  if (press.ctrlKey && press.altKey) return true;
  return typeof press.getModifierState === "function" && press.getModifierState("AltGraph");
}

/** Counts code points, so a character outside the basic plane is still one character, not a named key. */
const isOneCharacter = (value: string): boolean => value.length > 0 && Array.from(value).length === 1;

function keyName(key: string, shift: boolean): string {
  if (shift && key === "/") return "?";
  if (key === " ") return "Space";
  if (!isOneCharacter(key)) return key;
  const upper = key.toUpperCase();
  const lower = key.toLowerCase();
  // Only letters with a one-character case pair follow Shift ("ß" upper-cases to "SS"); Caps Lock is ignored.
  if (upper === lower || !isOneCharacter(upper) || !isOneCharacter(lower)) return key;
  return shift ? upper : lower;
}

const DIGIT_CODE = /^Digit([1-9])$/;

/**
 * The combination strings a key press answers to, most specific first: the primary combination,
 * then the Shift alias for one-character keys, then the layout-independent top-row digit.
 */
export function comboCandidates(press: KeyPress): string[] {
  const altGr = isAltGr(press);
  const mod = (press.ctrlKey || press.metaKey) && !altGr;
  const alt = press.altKey && !altGr;
  const shift = press.shiftKey;
  const name = keyName(press.key, shift);

  const tokens: string[] = [];
  if (mod) tokens.push("mod");
  // A typed character carries Shift in itself; only named keys need the token.
  if (shift && !isOneCharacter(press.key)) tokens.push("shift");
  if (alt) tokens.push("alt");
  tokens.push(name);

  const candidates = [tokens.join("+")];
  if (shift && isOneCharacter(name) && !mod) candidates.push(`shift+${name}`);

  const digit = DIGIT_CODE.exec(press.code)?.[1];
  if (digit !== undefined) {
    if (mod) candidates.push(shift ? `mod+shift+${digit}` : `mod+${digit}`);
    else if (alt) candidates.push(`alt+${digit}`);
  }
  return candidates;
}

// Own keys only: a key named like an Object method must not find the prototype's.
const bindingOf = (map: KeyMap, combo: string) => (Object.hasOwn(map, combo) ? map[combo] : undefined);

/**
 * Runs the first handler of `map` the event answers to: global combinations first (they also
 * fire in text fields), then plain ones when the focus is not in a text field. Returns whether a
 * handler ran. Default handling is the handler's own decision.
 */
export function applyKeyMap(map: KeyMap, event: KeyboardEvent): boolean {
  const candidates = comboCandidates(event);
  for (const combo of candidates) {
    const handler = bindingOf(map, GLOBAL + combo);
    if (handler) {
      handler(event);
      return true;
    }
  }
  if (isTextField(event.target)) return false;
  for (const combo of candidates) {
    const handler = bindingOf(map, combo);
    if (handler) {
      handler(event);
      return true;
    }
  }
  return false;
}

/**
 * Applies `bindings` to every key press on the window while mounted and `enabled`. Each call keeps
 * one listener of its own, so several maps can be active at once; none stops propagation.
 */
export function useKeyBindings(bindings: KeyMap, enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      applyKeyMap(bindings, event);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [bindings, enabled]);
}
