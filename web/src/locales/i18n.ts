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
  | "composer.noSignature"
  | "actions.failed.archive"
  | "actions.failed.delete"
  | "actions.failed.spam"
  | "actions.failed.move"
  | "actions.failed.body"
  | "actions.gaveUp.archive"
  | "actions.gaveUp.delete"
  | "actions.gaveUp.spam"
  | "actions.gaveUp.move"
  | "actions.gaveUp.body";

type Catalogue = Partial<Record<MessageKey, string>>;

const en: Record<MessageKey, string> = {
  "recovery.title": "Dariv restored your local data",
  "recovery.body":
    "An error was found in the local database. Your email is being resynced and you may need to log in again.",
  "update.available": "Update available",
  "composer.signature": "Signature",
  "composer.noSignature": "No signature",
  "actions.failed.archive": "The archive did not reach the server",
  "actions.failed.delete": "The delete did not reach the server",
  "actions.failed.spam": "The spam marking did not reach the server",
  "actions.failed.move": "The move did not reach the server",
  "actions.failed.body": "The mail is still where it was. Try again in a moment.",
  "actions.gaveUp.archive": "An archive could not be completed",
  "actions.gaveUp.delete": "A delete could not be completed",
  "actions.gaveUp.spam": "A spam marking could not be completed",
  "actions.gaveUp.move": "A folder move could not be completed",
  "actions.gaveUp.body":
    "The server refused repeatedly. The mail will reappear at the next sync, try again then.",
};

const sv: Record<MessageKey, string> = {
  "recovery.title": "Dariv återställde din lokala data",
  "recovery.body": "Ett fel hittades i den lokala databasen. Dina mejl synkas om och du kan behöva logga in igen.",
  "update.available": "Uppdatering tillgänglig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
  "actions.failed.archive": "Arkiveringen nådde inte servern",
  "actions.failed.delete": "Raderingen nådde inte servern",
  "actions.failed.spam": "Skräppostmarkeringen nådde inte servern",
  "actions.failed.move": "Flytten nådde inte servern",
  "actions.failed.body": "Mejlet ligger kvar där det låg. Försök igen om en stund.",
  "actions.gaveUp.archive": "En arkivering kunde inte slutföras",
  "actions.gaveUp.delete": "En radering kunde inte slutföras",
  "actions.gaveUp.spam": "En skräppostmarkering kunde inte slutföras",
  "actions.gaveUp.move": "En flytt till en mapp kunde inte slutföras",
  "actions.gaveUp.body":
    "Servern nekade upprepade gånger. Mejlet dyker upp igen vid nästa synkning, försök igen då.",
};

const de: Record<MessageKey, string> = {
  "recovery.title": "Dariv hat deine lokalen Daten wiederhergestellt",
  "recovery.body":
    "In der lokalen Datenbank wurde ein Fehler gefunden. Deine E-Mails werden neu synchronisiert, und du musst dich eventuell erneut anmelden.",
  "update.available": "Update verfügbar",
  "composer.signature": "Signatur",
  "composer.noSignature": "Keine Signatur",
  "actions.failed.archive": "Die Archivierung hat den Server nicht erreicht",
  "actions.failed.delete": "Das Löschen hat den Server nicht erreicht",
  "actions.failed.spam": "Die Spam-Markierung hat den Server nicht erreicht",
  "actions.failed.move": "Das Verschieben hat den Server nicht erreicht",
  "actions.failed.body": "Die E-Mail ist noch dort, wo sie war. Versuche es gleich noch einmal.",
  "actions.gaveUp.archive": "Eine Archivierung konnte nicht abgeschlossen werden",
  "actions.gaveUp.delete": "Ein Löschvorgang konnte nicht abgeschlossen werden",
  "actions.gaveUp.spam": "Eine Spam-Markierung konnte nicht abgeschlossen werden",
  "actions.gaveUp.move": "Ein Verschieben in einen Ordner konnte nicht abgeschlossen werden",
  "actions.gaveUp.body":
    "Der Server hat wiederholt abgelehnt. Die E-Mail erscheint bei der nächsten Synchronisierung wieder, versuche es dann erneut.",
};

const fr: Record<MessageKey, string> = {
  "recovery.title": "Dariv a restauré vos données locales",
  "recovery.body":
    "Une erreur a été détectée dans la base de données locale. Vos e-mails sont en cours de resynchronisation et vous devrez peut-être vous reconnecter.",
  "update.available": "Mise à jour disponible",
  "composer.signature": "Signature",
  "composer.noSignature": "Aucune signature",
  "actions.failed.archive": "L'archivage n'a pas atteint le serveur",
  "actions.failed.delete": "La suppression n'a pas atteint le serveur",
  "actions.failed.spam": "Le signalement comme spam n'a pas atteint le serveur",
  "actions.failed.move": "Le déplacement n'a pas atteint le serveur",
  "actions.failed.body": "Le message est toujours à sa place. Réessayez dans un instant.",
  "actions.gaveUp.archive": "Un archivage n'a pas pu être effectué",
  "actions.gaveUp.delete": "Une suppression n'a pas pu être effectuée",
  "actions.gaveUp.spam": "Un signalement comme spam n'a pas pu être effectué",
  "actions.gaveUp.move": "Un déplacement vers un dossier n'a pas pu être effectué",
  "actions.gaveUp.body":
    "Le serveur a refusé à plusieurs reprises. Le message réapparaîtra à la prochaine synchronisation, réessayez à ce moment-là.",
};

const es: Record<MessageKey, string> = {
  "recovery.title": "Dariv ha restaurado tus datos locales",
  "recovery.body":
    "Se encontró un error en la base de datos local. Tu correo se está volviendo a sincronizar y es posible que tengas que iniciar sesión de nuevo.",
  "update.available": "Actualización disponible",
  "composer.signature": "Firma",
  "composer.noSignature": "Sin firma",
  "actions.failed.archive": "El archivado no llegó al servidor",
  "actions.failed.delete": "La eliminación no llegó al servidor",
  "actions.failed.spam": "La marca de spam no llegó al servidor",
  "actions.failed.move": "El traslado no llegó al servidor",
  "actions.failed.body": "El correo sigue donde estaba. Inténtalo de nuevo en un momento.",
  "actions.gaveUp.archive": "No se pudo completar un archivado",
  "actions.gaveUp.delete": "No se pudo completar una eliminación",
  "actions.gaveUp.spam": "No se pudo completar una marca de spam",
  "actions.gaveUp.move": "No se pudo completar un traslado a una carpeta",
  "actions.gaveUp.body":
    "El servidor lo rechazó varias veces. El correo volverá a aparecer en la próxima sincronización, inténtalo de nuevo entonces.",
};

const it: Record<MessageKey, string> = {
  "recovery.title": "Dariv ha ripristinato i tuoi dati locali",
  "recovery.body":
    "È stato trovato un errore nel database locale. La tua posta è in fase di risincronizzazione e potrebbe essere necessario accedere di nuovo.",
  "update.available": "Aggiornamento disponibile",
  "composer.signature": "Firma",
  "composer.noSignature": "Nessuna firma",
  "actions.failed.archive": "L'archiviazione non ha raggiunto il server",
  "actions.failed.delete": "L'eliminazione non ha raggiunto il server",
  "actions.failed.spam": "La segnalazione come spam non ha raggiunto il server",
  "actions.failed.move": "Lo spostamento non ha raggiunto il server",
  "actions.failed.body": "Il messaggio è ancora dov'era. Riprova tra un momento.",
  "actions.gaveUp.archive": "Non è stato possibile completare un'archiviazione",
  "actions.gaveUp.delete": "Non è stato possibile completare un'eliminazione",
  "actions.gaveUp.spam": "Non è stato possibile completare una segnalazione come spam",
  "actions.gaveUp.move": "Non è stato possibile completare uno spostamento in una cartella",
  "actions.gaveUp.body":
    "Il server ha rifiutato più volte. Il messaggio ricomparirà alla prossima sincronizzazione, riprova allora.",
};

const nl: Record<MessageKey, string> = {
  "recovery.title": "Dariv heeft je lokale gegevens hersteld",
  "recovery.body":
    "Er is een fout gevonden in de lokale database. Je e-mail wordt opnieuw gesynchroniseerd en mogelijk moet je opnieuw inloggen.",
  "update.available": "Update beschikbaar",
  "composer.signature": "Handtekening",
  "composer.noSignature": "Geen handtekening",
  "actions.failed.archive": "Het archiveren heeft de server niet bereikt",
  "actions.failed.delete": "Het verwijderen heeft de server niet bereikt",
  "actions.failed.spam": "De spammarkering heeft de server niet bereikt",
  "actions.failed.move": "Het verplaatsen heeft de server niet bereikt",
  "actions.failed.body": "De e-mail staat nog waar hij stond. Probeer het zo meteen opnieuw.",
  "actions.gaveUp.archive": "Een archivering kon niet worden voltooid",
  "actions.gaveUp.delete": "Een verwijdering kon niet worden voltooid",
  "actions.gaveUp.spam": "Een spammarkering kon niet worden voltooid",
  "actions.gaveUp.move": "Een verplaatsing naar een map kon niet worden voltooid",
  "actions.gaveUp.body":
    "De server weigerde herhaaldelijk. De e-mail verschijnt weer bij de volgende synchronisatie, probeer het dan opnieuw.",
};

const da: Record<MessageKey, string> = {
  "recovery.title": "Dariv har gendannet dine lokale data",
  "recovery.body":
    "Der blev fundet en fejl i den lokale database. Din e-mail synkroniseres igen, og du skal muligvis logge ind igen.",
  "update.available": "Opdatering tilgængelig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
  "actions.failed.archive": "Arkiveringen nåede ikke frem til serveren",
  "actions.failed.delete": "Sletningen nåede ikke frem til serveren",
  "actions.failed.spam": "Spammarkeringen nåede ikke frem til serveren",
  "actions.failed.move": "Flytningen nåede ikke frem til serveren",
  "actions.failed.body": "E-mailen ligger stadig, hvor den lå. Prøv igen om et øjeblik.",
  "actions.gaveUp.archive": "En arkivering kunne ikke gennemføres",
  "actions.gaveUp.delete": "En sletning kunne ikke gennemføres",
  "actions.gaveUp.spam": "En spammarkering kunne ikke gennemføres",
  "actions.gaveUp.move": "En flytning til en mappe kunne ikke gennemføres",
  "actions.gaveUp.body":
    "Serveren afviste gentagne gange. E-mailen dukker op igen ved næste synkronisering, prøv igen da.",
};

const nb: Record<MessageKey, string> = {
  "recovery.title": "Dariv har gjenopprettet de lokale dataene dine",
  "recovery.body":
    "Det ble funnet en feil i den lokale databasen. E-posten din synkroniseres på nytt, og du må kanskje logge inn igjen.",
  "update.available": "Oppdatering tilgjengelig",
  "composer.signature": "Signatur",
  "composer.noSignature": "Ingen signatur",
  "actions.failed.archive": "Arkiveringen nådde ikke frem til serveren",
  "actions.failed.delete": "Slettingen nådde ikke frem til serveren",
  "actions.failed.spam": "Søppelpostmarkeringen nådde ikke frem til serveren",
  "actions.failed.move": "Flyttingen nådde ikke frem til serveren",
  "actions.failed.body": "E-posten ligger fortsatt der den lå. Prøv igjen om et øyeblikk.",
  "actions.gaveUp.archive": "En arkivering kunne ikke fullføres",
  "actions.gaveUp.delete": "En sletting kunne ikke fullføres",
  "actions.gaveUp.spam": "En søppelpostmarkering kunne ikke fullføres",
  "actions.gaveUp.move": "En flytting til en mappe kunne ikke fullføres",
  "actions.gaveUp.body":
    "Serveren avviste gjentatte ganger. E-posten dukker opp igjen ved neste synkronisering, prøv igjen da.",
};

const fi: Record<MessageKey, string> = {
  "recovery.title": "Dariv palautti paikalliset tietosi",
  "recovery.body":
    "Paikallisesta tietokannasta löytyi virhe. Sähköpostisi synkronoidaan uudelleen, ja sinun on ehkä kirjauduttava sisään uudelleen.",
  "update.available": "Päivitys saatavilla",
  "composer.signature": "Allekirjoitus",
  "composer.noSignature": "Ei allekirjoitusta",
  "actions.failed.archive": "Arkistointi ei tavoittanut palvelinta",
  "actions.failed.delete": "Poisto ei tavoittanut palvelinta",
  "actions.failed.spam": "Roskapostimerkintä ei tavoittanut palvelinta",
  "actions.failed.move": "Siirto ei tavoittanut palvelinta",
  "actions.failed.body": "Viesti on yhä siellä, missä se oli. Yritä hetken kuluttua uudelleen.",
  "actions.gaveUp.archive": "Arkistointia ei voitu suorittaa loppuun",
  "actions.gaveUp.delete": "Poistoa ei voitu suorittaa loppuun",
  "actions.gaveUp.spam": "Roskapostimerkintää ei voitu suorittaa loppuun",
  "actions.gaveUp.move": "Kansioon siirtoa ei voitu suorittaa loppuun",
  "actions.gaveUp.body":
    "Palvelin kieltäytyi toistuvasti. Viesti ilmestyy uudelleen seuraavassa synkronoinnissa, yritä silloin uudelleen.",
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
