/**
 * The interface language: its names, the stored choice and the switch. Here beside the catalogue,
 * so that the views (the language section) and the shell (start-up) share one switch.
 */
import { activateCatalogue, isLocale, LOCALES, type Locale } from "./index";

export type { Locale };
export const supportedLocales = LOCALES;

export const localeNames: Readonly<Record<Locale, string>> = {
  sv: "Svenska",
  en: "English",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  it: "Italiano",
  nl: "Nederlands",
  da: "Dansk",
  nb: "Norsk",
  fi: "Suomi",
};

export const defaultLocale: Locale = "en";
export const LOCALE_STORAGE_KEY = "dariv.locale";

function storedLocale(): string | null {
  try {
    return localStorage.getItem(LOCALE_STORAGE_KEY);
  } catch {
    // Storage that cannot be read (disabled, or full profile) counts as nothing stored.
    return null;
  }
}

/** The user's own choice first, then the browser's language, then English. */
export function getInitialLocale(): Locale {
  const stored = storedLocale();
  if (isLocale(stored)) return stored;
  const browser = (navigator.language || defaultLocale).slice(0, 2).toLowerCase();
  return isLocale(browser) ? browser : defaultLocale;
}

/**
 * Shows `code` when a catalogue exists for it, else English, and remembers the requested code
 * itself so that the choice survives until its catalogue arrives.
 */
export function activateLocale(code: string): void {
  activateCatalogue(code);
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // Not remembered; the next start asks the browser again.
  }
}

/** The language picker's call: every text of the window follows at once. */
export const setUiLocale = activateLocale;
