import { invoke } from "./invoke";

/** The host event of a right-click in editable content of the main window. */
export const SPELL_MENU_EVENT = "dariv://spell-menu";

/** One suggestion of the host's menu: its command id and the word it puts in. */
export interface SpellMenuItem {
  id: number;
  label: string;
}

/** The host's menu for a right-click in editable content; an id is null when the item is absent. */
export interface SpellMenuPayload {
  /** The pointer's position in device pixels. */
  x: number;
  y: number;
  suggestions: SpellMenuItem[];
  add_to_dictionary: number | null;
  cut: number | null;
  copy: number | null;
  paste: number | null;
  debug_items: string[];
}

/** Up to five corrections of `word`, best first; empty when it is spelt right in any language. */
export function spellSuggest(word: string, langs: readonly string[]): Promise<string[] | null> {
  return invoke<string[] | null>("spell_suggest", { word, langs });
}

/** Adds `word` to the personal dictionaries of every language that flags it. */
export function spellAddWord(word: string, langs: readonly string[]): Promise<boolean> {
  return invoke<boolean>("spell_add_word", { word, langs });
}

/** Answers the pending menu with the chosen item's id, or -1 for none. */
export async function spellMenuSelect(commandId: number): Promise<void> {
  await invoke("spell_menu_select", { commandId });
}
