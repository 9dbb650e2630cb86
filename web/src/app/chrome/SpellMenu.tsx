import { BookPlus, ClipboardPaste, ClipboardType, Copy, Scissors, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { listen } from "../../host";
import { SPELL_MENU_EVENT, spellAddWord, spellMenuSelect, spellSuggest, type SpellMenuPayload } from "../../host/spell";
import { i18n, useT } from "../../locales";
import { armRichPaste } from "../compose/editor/richPaste";
import { STACKING } from "../frame/styles/stacking";
import { findWordAtCaret, spellLanguages, type WordAtCaret } from "../menus/wordAtCaret";
import { closingLayerHandlers, popupPortalTarget, useEscapeCloses } from "../shared/PopupMenu";

export const SPELL_MENU_WIDTH = 210;
export const SPELL_MENU_ITEM_HEIGHT = 33;
/** The menu's vertical padding and border together. */
export const SPELL_MENU_CHROME = 24;
const EDGE_MARGIN = 8;

/** The open menu: the host's payload, the word found in the page and what was found for it. */
export interface SpellMenuState extends SpellMenuPayload {
  word: string | null;
  applyWord: WordAtCaret["apply"] | null;
  wordSuggestions: string[];
}

type Row =
  | { kind: "item"; key: string; label: string; bold?: boolean; Icon?: LucideIcon; run(): void }
  | { kind: "separator"; key: string };

/** Where the menu goes for a payload in device pixels, kept inside the window. */
export function spellMenuPosition(
  payload: { x: number; y: number },
  items: number,
  view: { width: number; height: number; pixelRatio: number },
): { left: number; top: number } {
  const ratio = view.pixelRatio || 1;
  return {
    left: Math.min(payload.x / ratio, view.width - SPELL_MENU_WIDTH - EDGE_MARGIN),
    top: Math.min(payload.y / ratio + 2, view.height - (items * SPELL_MENU_ITEM_HEIGHT + SPELL_MENU_CHROME)),
  };
}

/** Whether a payload gives the menu nothing to show, without a word of the page's own. */
function isEmpty(state: SpellMenuState): boolean {
  return (
    state.suggestions.length === 0 &&
    state.add_to_dictionary === null &&
    state.cut === null &&
    state.copy === null &&
    state.paste === null &&
    state.word === null
  );
}

// The host waits for exactly one answer per menu; its failure changes nothing here.
function answer(commandId: number): void {
  spellMenuSelect(commandId).catch(() => undefined);
}

function menuRows(state: SpellMenuState, t: ReturnType<typeof useT>, close: (commandId: number) => void): Row[] {
  const rows: Row[] = [];
  for (const s of state.suggestions)
    rows.push({ kind: "item", key: `native-${s.id}`, label: s.label, bold: true, run: () => close(s.id) });
  const ownSuggestions = state.suggestions.length === 0 ? state.wordSuggestions : [];
  for (const [i, suggestion] of ownSuggestions.entries())
    rows.push({
      kind: "item",
      key: `word-${i}`,
      label: suggestion,
      bold: true,
      run: () => {
        state.applyWord?.(suggestion);
        close(-1);
      },
    });
  const suggested = rows.length > 0;
  const canAdd = state.add_to_dictionary !== null || (state.word !== null && state.wordSuggestions.length > 0);
  if (canAdd) {
    if (suggested) rows.push({ kind: "separator", key: "sep-add" });
    rows.push({
      kind: "item",
      key: "add",
      label: t("PrHHSI"),
      Icon: BookPlus,
      run: () => {
        if (state.add_to_dictionary !== null) return close(state.add_to_dictionary);
        if (state.word !== null) spellAddWord(state.word, spellLanguages(i18n.locale)).catch(() => undefined);
        close(-1);
      },
    });
  }
  const clipboard: Row[] = [];
  const { cut, copy, paste } = state;
  if (cut !== null) clipboard.push({ kind: "item", key: "cut", label: t("E8nfM2"), Icon: Scissors, run: () => close(cut) });
  if (copy !== null) clipboard.push({ kind: "item", key: "copy", label: t("X4FSQi"), Icon: Copy, run: () => close(copy) });
  if (paste !== null) {
    clipboard.push({ kind: "item", key: "paste", label: t("nnaSWI"), Icon: ClipboardPaste, run: () => close(paste) });
    clipboard.push({
      kind: "item",
      key: "paste-rich",
      label: t("W_2Rmw"),
      Icon: ClipboardType,
      run: () => {
        armRichPaste();
        close(paste);
      },
    });
  }
  if (clipboard.length > 0 && rows.length > 0) rows.push({ kind: "separator", key: "sep-clipboard" });
  rows.push(...clipboard);
  return rows;
}

// Pressing the mouse must not take the focus from the field: its caret and selection are what the
// chosen item acts on.
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

/**
 * The main window's menu for a right-click in editable content: the host holds its own menu and
 * sends what it offers; this draws it and answers exactly once, with the chosen id or -1.
 */
export function SpellMenu() {
  const t = useT();
  const [menu, setMenu] = useState<SpellMenuState | null>(null);

  useEffect(
    () =>
      listen<SpellMenuPayload>(SPELL_MENU_EVENT, ({ payload }) => {
        const found = payload.suggestions.length === 0 ? findWordAtCaret() : null;
        const state: SpellMenuState = {
          ...payload,
          word: found?.word ?? null,
          applyWord: found ? found.apply : null,
          wordSuggestions: [],
        };
        if (isEmpty(state)) {
          setMenu(null);
          answer(-1);
          return;
        }
        setMenu(state);
        if (state.word === null) return;
        spellSuggest(state.word, spellLanguages(i18n.locale)).then(
          (list) =>
            // An answer for an older menu is dropped: the menu at another place is another word's.
            setMenu((open) =>
              open && open.x === payload.x && open.y === payload.y ? { ...open, wordSuggestions: list ?? [] } : open,
            ),
          () => undefined,
        );
      }),
    [],
  );

  const close = useCallback((commandId: number) => {
    setMenu(null);
    answer(commandId);
  }, []);
  const dismiss = useCallback(() => close(-1), [close]);
  useEscapeCloses(menu !== null, dismiss);

  if (!menu) return null;
  const rows = menuRows(menu, t, close);
  const items = rows.filter((r) => r.kind === "item").length;
  const { left, top } = spellMenuPosition(menu, items, {
    width: window.innerWidth,
    height: window.innerHeight,
    pixelRatio: window.devicePixelRatio,
  });

  return createPortal(
    <>
      <div
        data-testid="spell-menu-layer"
        style={{ position: "fixed", inset: 0, zIndex: STACKING.spellMenuLayer, background: "transparent" }}
        onMouseDown={keepFocus}
        {...closingLayerHandlers(dismiss)}
      />
      <div
        role="menu"
        data-testid="spell-menu"
        onMouseDown={keepFocus}
        onContextMenu={keepFocus}
        style={{
          position: "fixed",
          left,
          top,
          width: SPELL_MENU_WIDTH,
          zIndex: STACKING.spellMenu,
          boxSizing: "border-box",
          padding: `${SPELL_MENU_CHROME / 2 - 1}px 0`,
          background: "var(--v2-bg-elevated, #fff)",
          color: "var(--v2-text, #1a1a1a)",
          border: "1px solid var(--v2-line-strong, #c9c3b2)",
          borderRadius: 8,
          boxShadow: "var(--v2-shadow-menu, 0 8px 28px #00000024)",
        }}
      >
        {rows.map((row) =>
          row.kind === "separator" ? (
            <div key={row.key} role="separator" style={{ height: 1, margin: "0 8px", background: "var(--v2-line, #e4dfd2)" }} />
          ) : (
            <button
              key={row.key}
              type="button"
              role="menuitem"
              className="v2-menu-item"
              onMouseDown={keepFocus}
              onClick={row.run}
              style={{ height: SPELL_MENU_ITEM_HEIGHT, paddingTop: 0, paddingBottom: 0, fontWeight: row.bold ? 600 : undefined }}
            >
              {row.Icon ? <row.Icon size={14} aria-hidden="true" /> : null}
              <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{row.label}</span>
            </button>
          ),
        )}
      </div>
    </>,
    popupPortalTarget(),
  );
}
