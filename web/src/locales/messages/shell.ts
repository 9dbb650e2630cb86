import type { MessageTable } from "../catalogue";

/** The App root's own texts: the recovery notice after a database reset and the update toast. */
export const shellMessages = {
  "recovery.title": {
    sv: "Dariv återställde din lokala data",
    en: "Dariv restored your local data",
    de: "Dariv hat deine lokalen Daten wiederhergestellt",
    fr: "Dariv a restauré vos données locales",
    es: "Dariv ha restaurado tus datos locales",
    it: "Dariv ha ripristinato i tuoi dati locali",
    nl: "Dariv heeft je lokale gegevens hersteld",
    da: "Dariv har gendannet dine lokale data",
    nb: "Dariv har gjenopprettet de lokale dataene dine",
    fi: "Dariv palautti paikalliset tietosi",
  },
  "recovery.body": {
    sv: "Ett fel hittades i den lokala databasen. Dina mejl synkas om och du kan behöva logga in igen.",
    en: "An error was found in the local database. Your email is being resynced and you may need to log in again.",
    de: "In der lokalen Datenbank wurde ein Fehler gefunden. Deine E-Mails werden neu synchronisiert, und du musst dich eventuell erneut anmelden.",
    fr: "Une erreur a été détectée dans la base de données locale. Vos e-mails sont en cours de resynchronisation et vous devrez peut-être vous reconnecter.",
    es: "Se encontró un error en la base de datos local. Tu correo se está volviendo a sincronizar y es posible que tengas que iniciar sesión de nuevo.",
    it: "È stato trovato un errore nel database locale. La tua posta è in fase di risincronizzazione e potrebbe essere necessario accedere di nuovo.",
    nl: "Er is een fout gevonden in de lokale database. Je e-mail wordt opnieuw gesynchroniseerd en mogelijk moet je opnieuw inloggen.",
    da: "Der blev fundet en fejl i den lokale database. Din e-mail synkroniseres igen, og du skal muligvis logge ind igen.",
    nb: "Det ble funnet en feil i den lokale databasen. E-posten din synkroniseres på nytt, og du må kanskje logge inn igjen.",
    fi: "Paikallisesta tietokannasta löytyi virhe. Sähköpostisi synkronoidaan uudelleen, ja sinun on ehkä kirjauduttava sisään uudelleen.",
  },
  "update.available": {
    sv: "Uppdatering tillgänglig",
    en: "Update available",
    de: "Update verfügbar",
    fr: "Mise à jour disponible",
    es: "Actualización disponible",
    it: "Aggiornamento disponibile",
    nl: "Update beschikbaar",
    da: "Opdatering tilgængelig",
    nb: "Oppdatering tilgjengelig",
    fi: "Päivitys saatavilla",
  },
} as const satisfies MessageTable;
