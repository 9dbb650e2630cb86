/**
 * The one translation instance of a window. Placeholder for the translations subsystem, which
 * brings the full catalogues: until then each language carries only the texts the shell itself
 * shows, and a key missing from a language falls back to English.
 */
export type MessageKey = "recovery.title" | "recovery.body" | "update.available";

type Catalogue = Partial<Record<MessageKey, string>>;

const en: Record<MessageKey, string> = {
  "recovery.title": "Dariv restored your local data",
  "recovery.body":
    "An error was found in the local database. Your email is being resynced and you may need to log in again.",
  "update.available": "Update available",
};

const sv: Catalogue = {
  "recovery.title": "Dariv återställde din lokala data",
  "recovery.body": "Ett fel hittades i den lokala databasen. Dina mejl synkas om och du kan behöva logga in igen.",
  "update.available": "Uppdatering tillgänglig",
};

export const catalogues: Readonly<Record<string, Catalogue>> = {
  en,
  sv,
  de: {},
  fr: {},
  es: {},
  it: {},
  nl: {},
  da: {},
  nb: {},
  fi: {},
};

let active = "en";

export const i18n = {
  get locale(): string {
    return active;
  },
  activate(code: string): void {
    active = code;
  },
  t(key: MessageKey): string {
    return catalogues[active]?.[key] ?? en[key];
  },
};
