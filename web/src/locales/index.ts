/**
 * The window's message catalogue: one Lingui instance holding all ten languages, looked up by
 * message id. Views call `useT()` or render `Trans`; code outside components calls
 * `renderMessage`.
 */
import { i18n } from "@lingui/core";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import { I18nProvider, Trans } from "@lingui/react";
import { createElement, useCallback, useSyncExternalStore, type ReactNode } from "react";
import { FALLBACK_LOCALE, isLocale, LOCALES, type Locale, type MessageTable } from "./catalogue";
import { loadCompiledLanguage } from "./compiledLanguages";
import { messageTables, type MessageKey } from "./messages";

export { i18n, isLocale, LOCALES, Trans };
export type { Locale, MessageKey };

/** Values for a message's placeholders ({name}, {0}, a plural's count …). */
export type MessageValues = Record<string, unknown>;

// A table compiled at build time holds the token list in place of the text; an empty one is as
// missing as an empty text.
const isBlank = (text: unknown): boolean =>
  text == null || text === "" || (Array.isArray(text) && text.length === 0);

/** One language's messages out of the area tables, with English wherever that language has no text. */
export function messagesFor(locale: Locale, tables: readonly MessageTable[] = messageTables): Record<string, string> {
  const messages: Record<string, string> = {};
  for (const table of tables) {
    for (const [id, texts] of Object.entries(table)) {
      const own = texts[locale];
      messages[id] = isBlank(own) ? texts[FALLBACK_LOCALE] : own;
    }
  }
  return messages;
}

const loaded = new Set<Locale>();
const loading = new Map<Locale, Promise<void>>();

// A production build gets each language compiled and in a chunk of its own (compiledCatalogues.ts),
// which keeps the ICU parser out of the bundle and the other nine languages out of a window's start:
// a language is loaded when it is first asked for. Any other build holds every language from the
// start and compiles each message when it is first shown.
if (!import.meta.env.DARIV_CATALOGUES_COMPILED) {
  i18n.setMessagesCompiler(compileMessage);
  for (const locale of LOCALES) {
    i18n.load(locale, messagesFor(locale));
    loaded.add(locale);
  }
}
// Until a language has arrived, a message shows its id rather than failing.
i18n.activate(FALLBACK_LOCALE);

/**
 * Makes `code`'s catalogue (English when there is none) ready to be shown at once; answers that
 * language. A failed load is forgotten, so the next request tries again.
 */
export async function loadCatalogue(code: string): Promise<Locale> {
  const locale = isLocale(code) ? code : FALLBACK_LOCALE;
  if (loaded.has(locale) || loadCompiledLanguage === null) return locale;
  let pending = loading.get(locale);
  if (pending === undefined) {
    pending = loadCompiledLanguage(locale).then(
      (messages) => {
        i18n.load(locale, messages as Record<string, string>);
        loaded.add(locale);
      },
      (error: unknown) => {
        loading.delete(locale);
        throw error;
      },
    );
    loading.set(locale, pending);
  }
  await pending;
  return locale;
}

// The language last asked for: a catalogue that arrives after another choice is not shown.
let requested: Locale = FALLBACK_LOCALE;

/**
 * Shows `code`'s catalogue, or English when there is none; answers that language. A catalogue
 * already loaded is shown at once (every language, outside a production build), another as soon as
 * it has arrived.
 */
export function activateCatalogue(code: string): Locale {
  const shown = isLocale(code) ? code : FALLBACK_LOCALE;
  requested = shown;
  if (loaded.has(shown)) {
    i18n.activate(shown);
    return shown;
  }
  loadCatalogue(shown).then(
    () => {
      if (requested === shown) i18n.activate(shown);
    },
    (error: unknown) => console.warn(`[locales] the "${shown}" catalogue did not load:`, error),
  );
  return shown;
}

/** Renders a message outside components, in the active language. */
export function renderMessage(id: MessageKey, values?: MessageValues): string {
  return i18n._(id, values);
}

const subscribe = (onChange: () => void): (() => void) => i18n.on("change", onChange);
const changeCount = (): number => i18n.changeCount;

/**
 * A component's translator. Its user re-renders when the language changes, with or without a
 * `CatalogueProvider` above it (pop-out windows and component tests may have none).
 */
export function useT(): (id: MessageKey, values?: MessageValues) => string {
  const version = useSyncExternalStore(subscribe, changeCount, changeCount);
  // A new function per change, so that memoised users see the language change as well.
  return useCallback((id: MessageKey, values?: MessageValues) => i18n._(id, values), [version]);
}

/** Puts the catalogue above a tree of views; `Trans` needs it. */
export function CatalogueProvider({ children }: { children: ReactNode }) {
  return createElement(I18nProvider, { i18n }, children);
}
