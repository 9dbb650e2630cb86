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
import { messageTables, type MessageKey } from "./messages";

// A production build gets the tables already compiled (compiledCatalogues.ts), which keeps the
// ICU parser out of the bundle. Any other build compiles each message when it is first shown.
if (!import.meta.env.DARIV_CATALOGUES_COMPILED) i18n.setMessagesCompiler(compileMessage);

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

for (const locale of LOCALES) i18n.load(locale, messagesFor(locale));
i18n.activate(FALLBACK_LOCALE);

/** Shows `code`'s catalogue, or English when there is none; answers the language now shown. */
export function activateCatalogue(code: string): Locale {
  const shown = isLocale(code) ? code : FALLBACK_LOCALE;
  i18n.activate(shown);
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
