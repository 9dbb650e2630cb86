import type { MessageTable } from "../catalogue";

/** What the main window's keys report themselves: printing the open conversation. */
export const keyMapMessages = {
  bdkA6R: {
    sv: "Kunde inte skriva ut tråden",
    en: "Could not print the thread",
    de: "Die Konversation konnte nicht gedruckt werden",
    fr: "Impossible d’imprimer la conversation",
    es: "No se pudo imprimir la conversación",
    it: "Impossibile stampare la conversazione",
    nl: "Het gesprek kon niet worden afgedrukt",
    da: "Tråden kunne ikke udskrives",
    nb: "Kunne ikke skrive ut tråden",
    fi: "Ketjua ei voitu tulostaa",
  },
  o4XT1B: {
    sv: "Öppna en konversation för att skriva ut den",
    en: "Open a conversation to print it",
    de: "Öffne eine Konversation, um sie zu drucken",
    fr: "Ouvrez une conversation pour l’imprimer",
    es: "Abre una conversación para imprimirla",
    it: "Apri una conversazione per stamparla",
    nl: "Open een gesprek om het af te drukken",
    da: "Åbn en samtale for at udskrive den",
    nb: "Åpne en samtale for å skrive den ut",
    fi: "Avaa keskustelu tulostaaksesi sen",
  },
} as const satisfies MessageTable;
