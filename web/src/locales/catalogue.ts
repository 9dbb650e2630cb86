/** The interface languages, in the order the language settings list them. */
export const LOCALES = ["sv", "en", "de", "fr", "es", "it", "nl", "da", "nb", "fi"] as const;
export type Locale = (typeof LOCALES)[number];

/** The language whose text stands in for one that a catalogue lacks. */
export const FALLBACK_LOCALE: Locale = "en";

/** One message in every language, as ICU message text. */
export type MessageTexts = Readonly<Record<Locale, string>>;

/** The messages of one area of the application, keyed by message id. */
export type MessageTable = Readonly<Record<string, MessageTexts>>;

export const isLocale = (code: string | null | undefined): code is Locale =>
  code != null && (LOCALES as readonly string[]).includes(code);
