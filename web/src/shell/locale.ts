// The language switch lives beside the catalogue, where every layer may reach it; the shell's
// start-up keeps its names here.
export {
  activateLocale,
  defaultLocale,
  getInitialLocale,
  LOCALE_STORAGE_KEY,
  localeNames,
  setUiLocale,
  supportedLocales,
  type Locale,
} from "../locales/uiLocale";
