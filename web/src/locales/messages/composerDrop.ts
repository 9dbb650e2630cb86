import type { MessageTable } from "../catalogue";

/** Files and stored attachments dropped on a composer. */
export const composerDropMessages = {
  mXGvNJ: {
    sv: "Släpp filer för att bifoga",
    en: "Drop files to attach",
    de: "Dateien zum Anhängen hier ablegen",
    fr: "Déposez des fichiers pour les joindre",
    es: "Suelta archivos para adjuntarlos",
    it: "Rilascia i file per allegarli",
    nl: "Zet bestanden neer om ze bij te voegen",
    da: "Slip filer for at vedhæfte dem",
    nb: "Slipp filer for å legge dem ved",
    fi: "Pudota tiedostot liittääksesi ne",
  },
  "E-68i6": {
    sv: "Det gick inte att bifoga filen",
    en: "Could not attach the file",
    de: "Die Datei konnte nicht angehängt werden",
    fr: "Impossible de joindre le fichier",
    es: "No se pudo adjuntar el archivo",
    it: "Impossibile allegare il file",
    nl: "Het bestand kon niet worden bijgevoegd",
    da: "Filen kunne ikke vedhæftes",
    nb: "Kunne ikke legge ved filen",
    fi: "Tiedoston liittäminen epäonnistui",
  },
} as const satisfies MessageTable;
