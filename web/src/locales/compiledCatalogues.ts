/**
 * Build step (Vite plugin, runs in Node): turns every area table under `messages/` from ICU texts
 * into Lingui's compiled token lists, so that the production bundle carries no message parser and
 * no message is parsed at start. Tests and the development server use the texts as written.
 */
import { compileMessageOrThrow } from "@lingui/message-utils/compileMessage";
import type { Plugin } from "vite";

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
 * Rewrites a table module (already plain JavaScript) with its tables compiled. A table is data:
 * the module is evaluated on its own, so one that imports anything is refused rather than guessed at.
 */
export async function compileTableModule(code: string, id: string): Promise<string> {
  if (/^\s*(import\b|export\s+\*|export\s*\{[^}]*\}\s*from\b)/m.test(code)) {
    throw new Error(`${id}: a message table module may not import anything`);
  }
  const url = `data:text/javascript;charset=utf-8,${encodeURIComponent(code)}`;
  const exports = (await import(/* @vite-ignore */ url)) as Record<string, unknown>;
  const lines: string[] = [];
  for (const [name, table] of Object.entries(exports)) {
    if (name === "default" || !IDENTIFIER.test(name)) throw new Error(`${id}: export "${name}" must be a named constant`);
    lines.push(`export const ${name} = ${JSON.stringify(compileTable(table, id))};`);
  }
  return lines.join("\n") + "\n";
}

/** The Vite plugin; production builds only. */
export function compiledCatalogues(): Plugin {
  return {
    name: "dariv:compiled-catalogues",
    apply: "build",
    config: () => ({ define: { [COMPILED_FLAG]: "true" } }),
    async transform(code, id) {
      if (!TABLE_MODULE.test(id.split("?")[0] ?? id)) return null;
      return { code: await compileTableModule(code, id), map: null };
    },
  };
}
