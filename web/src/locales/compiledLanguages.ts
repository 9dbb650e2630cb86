import type { Locale } from "./catalogue";

/**
 * How a production build fetches one language's compiled messages: each language is a chunk of its
 * own, read when it is first shown, so that a window's start reads one language instead of ten. The
 * build step (`compiledCatalogues.ts`) puts the loader in place of this module. In tests and the
 * development server there is none: every language is in the area tables, loaded at start.
 */
export const loadCompiledLanguage: ((locale: Locale) => Promise<Readonly<Record<string, unknown>>>) | null = null;
