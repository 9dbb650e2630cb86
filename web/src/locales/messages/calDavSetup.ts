import type { MessageTable } from "../catalogue";

/** The CalDAV account dialog. */
export const calDavSetupMessages = {
  "caldav.foundCalendars": {
    sv: "{calendarCount, plural, one {Hittade # kalender} other {Hittade # kalendrar}}",
    en: "{calendarCount, plural, one {Found # calendar} other {Found # calendars}}",
    de: "{calendarCount, plural, one {# Kalender gefunden} other {# Kalender gefunden}}",
    fr: "{calendarCount, plural, one {# agenda trouvé} other {# agendas trouvés}}",
    es: "{calendarCount, plural, one {Se encontró # calendario} other {Se encontraron # calendarios}}",
    it: "{calendarCount, plural, one {Trovato # calendario} other {Trovati # calendari}}",
    nl: "{calendarCount, plural, one {# agenda gevonden} other {# agenda's gevonden}}",
    da: "{calendarCount, plural, one {Fandt # kalender} other {Fandt # kalendere}}",
    nb: "{calendarCount, plural, one {Fant # kalender} other {Fant # kalendere}}",
    fi: "{calendarCount, plural, one {Löytyi # kalenteri} other {Löytyi # kalenteria}}",
  },
} as const satisfies MessageTable;
