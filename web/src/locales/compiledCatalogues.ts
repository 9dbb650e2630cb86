/**
 * Build step (Vite plugin, runs in Node): turns every area table under `messages/` from ICU texts
 * into Lingui's compiled token lists, so that the production bundle carries no message parser and
 * no message is parsed at start, and gives each language a chunk of its own holding only its
 * messages, so that a window fetches and reads the one language it shows (`compiledLanguages.ts`).
 * Tests and the development server use the texts as written, every language at once.
 */
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { compileMessageOrThrow } from "@lingui/message-utils/compileMessage";
import { transformWithOxc, type Plugin } from "vite";
import { FALLBACK_LOCALE, isLocale, LOCALES, type Locale, type MessageTable } from "./catalogue";

/** The area tables; their index only lists them and is left alone. */
const TABLE_MODULE = /[\\/]src[\\/]locales[\\/]messages[\\/](?!index\.)[^\\/]+\.ts$/;

/** Tells the catalogue that its tables arrive compiled, so it leaves the run-time compiler out. */
export const COMPILED_FLAG = "import.meta.env.DARIV_CATALOGUES_COMPILED";

type CompiledTable = Record<string, Record<string, unknown>>;

/** Compiles every text of one table; a text that is not valid ICU fails with its id and language. */
export function compileTable(table: unknown, where: string): CompiledTable {
  if (table === null || typeof table !== "object") throw new Error(`${where}: a message table must be an object`);
  const compiled: CompiledTable = {};
  for (const [id, texts] of Object.entries(table)) {
    if (texts === null || typeof texts !== "object") throw new Error(`${where}: "${id}" has no texts`);
    const row: Record<string, unknown> = {};
    for (const [locale, text] of Object.entries(texts)) {
      if (typeof text !== "string") throw new Error(`${where}: "${id}" (${locale}) is not a text`);
      try {
        row[locale] = compileMessageOrThrow(text);
      } catch (e) {
        throw new Error(`${where}: "${id}" (${locale}) is not a valid message: ${(e as Error).message}`);
      }
    }
    compiled[id] = row;
  }
  return compiled;
}

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

/**
 * The named tables of a table module (already plain JavaScript). A table is data: the module is
 * evaluated on its own, so one that imports anything is refused rather than guessed at.
 */
async function evaluateTableModule(code: string, id: string): Promise<Array<[string, unknown]>> {
  if (/^\s*(import\b|export\s+\*|export\s*\{[^}]*\}\s*from\b)/m.test(code)) {
    throw new Error(`${id}: a message table module may not import anything`);
  }
  const url = `data:text/javascript;charset=utf-8,${encodeURIComponent(code)}`;
  const exports = (await import(/* @vite-ignore */ url)) as Record<string, unknown>;
  return Object.entries(exports).map(([name, table]) => {
    if (name === "default" || !IDENTIFIER.test(name)) throw new Error(`${id}: export "${name}" must be a named constant`);
    return [name, table];
  });
}

/** Rewrites a table module (already plain JavaScript) with its tables compiled. */
export async function compileTableModule(code: string, id: string): Promise<string> {
  const lines: string[] = [];
  for (const [name, table] of await evaluateTableModule(code, id)) {
    lines.push(`export const ${name} = ${JSON.stringify(compileTable(table, id))};`);
  }
  return lines.join("\n") + "\n";
}

const MESSAGES_DIR = fileURLToPath(new URL("./messages/", import.meta.url));

/** Every area table as written, read from the table modules beside the catalogue's index. */
export async function readMessageTables(dir: string = MESSAGES_DIR): Promise<MessageTable[]> {
  const names = (await readdir(dir)).filter((name) => name.endsWith(".ts") && !name.startsWith("index.")).sort();
  const tables: MessageTable[] = [];
  for (const name of names) {
    const file = join(dir, name);
    const { code } = await transformWithOxc(await readFile(file, "utf8"), file);
    for (const [, table] of await evaluateTableModule(code, file)) tables.push(table as MessageTable);
  }
  return tables;
}

/**
 * One language's messages out of the area tables, compiled, with the English text wherever that
 * language has none (as the catalogue's `messagesFor` does with texts as written).
 */
export function compileLanguage(locale: Locale, tables: readonly MessageTable[]): Record<string, unknown> {
  const compiled: Record<string, unknown> = {};
  for (const table of tables) {
    for (const [id, texts] of Object.entries(table)) {
      const own = texts[locale];
      const text = own == null || own === "" ? texts[FALLBACK_LOCALE] : own;
      try {
        compiled[id] = compileMessageOrThrow(text);
      } catch (e) {
        throw new Error(`"${id}" (${locale}) is not a valid message: ${(e as Error).message}`);
      }
    }
  }
  return compiled;
}

/** The module the catalogue asks for a language's loader; the build puts the loaders in its place. */
const LOADER_MODULE = /[\\/]src[\\/]locales[\\/]compiledLanguages\.ts$/;
const LANGUAGE_IMPORT = "virtual:dariv-catalogue/";
// The resolved name of a language's module; the leading NUL keeps other plugins off it.
const LANGUAGE_MODULE = "\0catalogue-";

/** The loader module: one dynamic import per language, so that each becomes a chunk of its own. */
export function languageLoaderModule(): string {
  const cases = LOCALES.map((l) => `    case ${JSON.stringify(l)}: return import(${JSON.stringify(LANGUAGE_IMPORT + l)}).then((m) => m.default);`);
  return [
    "export const loadCompiledLanguage = (locale) => {",
    "  switch (locale) {",
    ...cases,
    "    default: return Promise.reject(new Error(`no catalogue for ${locale}`));",
    "  }",
    "};",
    "",
  ].join("\n");
}

/** A language's module: its messages as one JSON text, which the engine reads faster than a literal. */
export function languageModule(locale: Locale, tables: readonly MessageTable[]): string {
  return `export default JSON.parse(${JSON.stringify(JSON.stringify(compileLanguage(locale, tables)))});\n`;
}

/** The Vite plugin; production builds only. */
export function compiledCatalogues(): Plugin {
  // Read once per build, when the first language is asked for.
  let tables: Promise<MessageTable[]> | null = null;
  return {
    name: "dariv:compiled-catalogues",
    apply: "build",
    config: () => ({ define: { [COMPILED_FLAG]: "true" } }),
    buildStart() {
      tables = null;
    },
    resolveId(source) {
      if (!source.startsWith(LANGUAGE_IMPORT)) return null;
      const locale = source.slice(LANGUAGE_IMPORT.length);
      return isLocale(locale) ? LANGUAGE_MODULE + locale : null;
    },
    async load(id) {
      if (id.startsWith(LANGUAGE_MODULE)) {
        const locale = id.slice(LANGUAGE_MODULE.length);
        if (!isLocale(locale)) return null;
        tables ??= readMessageTables();
        return { code: languageModule(locale, await tables), map: null };
      }
      if (LOADER_MODULE.test(id.split("?")[0] ?? id)) return { code: languageLoaderModule(), map: null };
      return null;
    },
    async transform(code, id) {
      if (!TABLE_MODULE.test(id.split("?")[0] ?? id)) return null;
      return { code: await compileTableModule(code, id), map: null };
    },
  };
}
