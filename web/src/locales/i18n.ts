/**
 * The one translation instance of a window. Placeholder for the translations subsystem, which
 * brings the full catalogues: until then each language carries only the texts the views built so
 * far show. Every language is complete for those (the type checks it); a catalogue that arrives
 * later with gaps still falls back to English key by key.
 */
export type MessageKey =
  | "recovery.title"
  | "recovery.body"
  | "update.available"
  | "composer.signature"
  | "composer.noSignature";

type Catalogue = Partial<Record<MessageKey, string>>;

const en: Record<MessageKey, string> = {
  "recovery.title": "Dariv restored your local data",
  "recovery.body":
    "An error was found in the local database. Your email is being resynced and you may need to log in again.",
  "update.available": "Update available",
  "composer.signature": "Signature",
  "composer.noSignature": "No signature",
};

const sv: Record<MessageKey, string> = {
  "recovery.title": "Dariv återställde din lokala data",
  "recovery.body": "Ett fel hittades i den lokala databasen. Dina mejl synkas om och du kan behöva logga in igen.",
  "update.available": "Uppdatering tillgänglig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
};

const de: Record<MessageKey, string> = {
  "recovery.title": "Dariv hat deine lokalen Daten wiederhergestellt",
  "recovery.body":
    "In der lokalen Datenbank wurde ein Fehler gefunden. Deine E-Mails werden neu synchronisiert, und du musst dich eventuell erneut anmelden.",
  "update.available": "Update verfügbar",
  "composer.signature": "Signatur",
  "composer.noSignature": "Keine Signatur",
};

const fr: Record<MessageKey, string> = {
  "recovery.title": "Dariv a restauré vos données locales",
  "recovery.body":
    "Une erreur a été détectée dans la base de données locale. Vos e-mails sont en cours de resynchronisation et vous devrez peut-être vous reconnecter.",
  "update.available": "Mise à jour disponible",
  "composer.signature": "Signature",
  "composer.noSignature": "Aucune signature",
};

const es: Record<MessageKey, string> = {
  "recovery.title": "Dariv ha restaurado tus datos locales",
  "recovery.body":
    "Se encontró un error en la base de datos local. Tu correo se está volviendo a sincronizar y es posible que tengas que iniciar sesión de nuevo.",
  "update.available": "Actualización disponible",
  "composer.signature": "Firma",
  "composer.noSignature": "Sin firma",
};

const it: Record<MessageKey, string> = {
  "recovery.title": "Dariv ha ripristinato i tuoi dati locali",
  "recovery.body":
    "È stato trovato un errore nel database locale. La tua posta è in fase di risincronizzazione e potrebbe essere necessario accedere di nuovo.",
  "update.available": "Aggiornamento disponibile",
  "composer.signature": "Firma",
  "composer.noSignature": "Nessuna firma",
};

const nl: Record<MessageKey, string> = {
  "recovery.title": "Dariv heeft je lokale gegevens hersteld",
  "recovery.body":
    "Er is een fout gevonden in de lokale database. Je e-mail wordt opnieuw gesynchroniseerd en mogelijk moet je opnieuw inloggen.",
  "update.available": "Update beschikbaar",
  "composer.signature": "Handtekening",
  "composer.noSignature": "Geen handtekening",
};

const da: Record<MessageKey, string> = {
  "recovery.title": "Dariv har gendannet dine lokale data",
  "recovery.body":
    "Der blev fundet en fejl i den lokale database. Din e-mail synkroniseres igen, og du skal muligvis logge ind igen.",
  "update.available": "Opdatering tilgængelig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
};

const nb: Record<MessageKey, string> = {
  "recovery.title": "Dariv har gjenopprettet de lokale dataene dine",
  "recovery.body":
    "Det ble funnet en feil i den lokale databasen. E-posten din synkroniseres på nytt, og du må kanskje logge inn igjen.",
  "update.available": "Oppdatering tilgjengelig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
};

const fi: Record<MessageKey, string> = {
  "recovery.title": "Dariv palautti paikalliset tietosi",
  "recovery.body":
    "Paikallisesta tietokannasta löytyi virhe. Sähköpostisi synkronoidaan uudelleen, ja sinun on ehkä kirjauduttava sisään uudelleen.",
  "update.available": "Päivitys saatavilla",
  "composer.signature": "Allekirjoitus",
  "composer.noSignature": "Ei allekirjoitusta",
};

export const catalogues: Readonly<Record<string, Catalogue>> = { en, sv, de, fr, es, it, nl, da, nb, fi };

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
