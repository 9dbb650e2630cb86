import type { MessageTable } from "../catalogue";

/** The earlier composer's signature choice. */
export const composerMessages = {
  "composer.signature": {
    sv: "Signatur",
    en: "Signature",
    de: "Signatur",
    fr: "Signature",
    es: "Firma",
    it: "Firma",
    nl: "Handtekening",
    da: "Signatur",
    nb: "Signatur",
    fi: "Allekirjoitus",
  },
  "composer.noSignature": {
    sv: "Ingen signatur",
    en: "No signature",
    de: "Keine Signatur",
    fr: "Aucune signature",
    es: "Sin firma",
    it: "Nessuna firma",
    nl: "Geen handtekening",
    da: "Ingen signatur",
    nb: "Ingen signatur",
    fi: "Ei allekirjoitusta",
  },
} as const satisfies MessageTable;
