import type { MessageTable } from "../catalogue";

/** The message card of the reading pane: its recipient rows and the quoted-history toggle. */
export const messageCardMessages = {
  // Row labels; the style sheet lower-cases them.
  ckEf2U: {
    sv: "till",
    en: "to",
    de: "an",
    fr: "à",
    es: "para",
    it: "a",
    nl: "aan",
    da: "til",
    nb: "til",
    fi: "vast.",
  },
  sjuyHY: {
    sv: "kopia",
    en: "cc",
    de: "Kopie",
    fr: "copie",
    es: "copia",
    it: "copia",
    nl: "kopie",
    da: "kopi",
    nb: "kopi",
    fi: "kopio",
  },
  v2hQNB: {
    sv: "Visa tidigare meddelanden",
    en: "Show earlier messages",
    de: "Frühere Nachrichten anzeigen",
    fr: "Afficher les messages précédents",
    es: "Mostrar mensajes anteriores",
    it: "Mostra messaggi precedenti",
    nl: "Eerdere berichten weergeven",
    da: "Vis tidligere beskeder",
    nb: "Vis tidligere meldinger",
    fi: "Näytä aiemmat viestit",
  },
  D9PoJn: {
    sv: "Dölj tidigare meddelanden",
    en: "Hide earlier messages",
    de: "Frühere Nachrichten ausblenden",
    fr: "Masquer les messages précédents",
    es: "Ocultar mensajes anteriores",
    it: "Nascondi messaggi precedenti",
    nl: "Eerdere berichten verbergen",
    da: "Skjul tidligere beskeder",
    nb: "Skjul tidligere meldinger",
    fi: "Piilota aiemmat viestit",
  },
} as const satisfies MessageTable;
