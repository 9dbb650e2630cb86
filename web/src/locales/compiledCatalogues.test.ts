// @vitest-environment node
import { mkdtemp, rm, symlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { setupI18n } from "@lingui/core";
import { build, type Rolldown } from "vite";
import { afterAll, describe, expect, it, vi } from "vitest";
import type { MessageTable } from "./catalogue";
import { compiledCatalogues, compileLanguage, compileTableModule, readMessageTables } from "./compiledCatalogues";
import { messageTables } from "./messages";

const webRoot = fileURLToPath(new URL("../..", import.meta.url));

const tableModule = `export const demoMessages = {
  "demo.files": {
    en: "{count, plural, one {# file} other {# files}} in <0>{folder}</0>",
    fi: "{count, plural, one {# tiedosto} other {# tiedostoa}} kansiossa <0>{folder}</0>",
  },
};
`;

/** An instance without a run-time compiler, as in a production bundle. */
function productionLikeI18n() {
  const i18n = setupI18n();
  i18n.setMessagesCompiler(undefined as never);
  return i18n;
}

describe("compiling a table module", () => {
  it("gives token lists that render without a run-time compiler", async () => {
    const code = await compileTableModule(tableModule, "demo.ts");
    const url = `data:text/javascript;charset=utf-8,${encodeURIComponent(code)}`;
    const { demoMessages } = (await import(/* @vite-ignore */ url)) as {
      demoMessages: Record<string, Record<string, string>>;
    };
    const row = demoMessages["demo.files"] ?? {};

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const i18n = productionLikeI18n();
    i18n.load({ en: { "demo.files": row.en ?? "" }, fi: { "demo.files": row.fi ?? "" } });
    i18n.activate("fi");
    expect(i18n._("demo.files", { count: 1, folder: "Arkisto" })).toBe("1 tiedosto kansiossa <0>Arkisto</0>");
    i18n.activate("en");
    expect(i18n._("demo.files", { count: 3, folder: "Archive" })).toBe("3 files in <0>Archive</0>");
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    { fault: "a broken text", code: 'export const t = { "a.x": { en: "Hi", sv: "Hej {namn" } };', error: /"a\.x" \(sv\) is not a valid message/ },
    { fault: "an import", code: 'import { x } from "./x";\nexport const t = { "a.x": x };', error: /may not import anything/ },
    { fault: "a default export", code: 'export default { "a.x": { en: "Hi" } };', error: /export "default" must be a named constant/ },
  ])("refuses $fault, failing the build", async ({ code, error }) => {
    await expect(compileTableModule(code, "bad.ts")).rejects.toThrow(error);
  });
});

describe("a language's chunk", () => {
  it("is made of the same tables the catalogue imports, with English where the language has no text", async () => {
    const rows = (tables: readonly MessageTable[]) => Object.fromEntries(tables.flatMap((t) => Object.entries(t)));
    expect(rows(await readMessageTables())).toEqual(rows(messageTables));

    const table: MessageTable = { "x.hi": { ...rows(messageTables)["update.available"]!, de: "", en: "Hi {name}" } };
    expect(compileLanguage("de", [table])).toEqual({ "x.hi": ["Hi ", ["name"]] });
  });
});

describe("the production bundle", () => {
  const dirs: string[] = [];
  afterAll(async () => {
    await Promise.all(dirs.map((dir) => rm(dir, { recursive: true, force: true })));
  });

  /**
   * Builds the catalogue as the application build would: an entry that uses what a window uses,
   * so that what the application never reaches is left out. Answers the entry chunk's code, every
   * chunk's code by file name, and the loaded module.
   */
  async function bundleCatalogue(withPlugin: boolean) {
    const dir = await mkdtemp(join(tmpdir(), "dariv-catalogue-"));
    dirs.push(dir);
    const entry = join(dir, "entry.ts");
    await writeFile(
      entry,
      `export { activateCatalogue, i18n, loadCatalogue, renderMessage } from ${JSON.stringify(join(webRoot, "src/locales/index.ts"))};\n`,
    );
    const output = (await build({
      configFile: false,
      root: webRoot,
      logLevel: "silent",
      plugins: withPlugin ? [compiledCatalogues()] : [],
      define: { "process.env.NODE_ENV": '"production"' },
      build: {
        write: false,
        minify: false,
        target: "chrome102",
        lib: { entry, formats: ["es"], fileName: "catalogue" },
        rolldownOptions: { external: [/^react($|\/)/, /^@lingui\/react/] },
      },
    })) as Rolldown.RolldownOutput[];
    const chunks = new Map<string, string>();
    let entryChunk: string | undefined;
    for (const o of output[0]?.output ?? []) {
      if (o.type !== "chunk") continue;
      chunks.set(o.fileName, o.code);
      await writeFile(join(dir, o.fileName), o.code);
      if (o.isEntry) entryChunk = o.fileName;
    }
    if (entryChunk === undefined) throw new Error("no chunk built");
    // The bundle's own imports (React, Lingui's React part) resolve from the project.
    await symlink(join(webRoot, "node_modules"), join(dir, "node_modules"), "dir");
    const module = (await import(/* @vite-ignore */ pathToFileURL(join(dir, entryChunk)).href)) as typeof import("./index");
    return { code: chunks.get(entryChunk) ?? "", chunks, module };
  }

  it("carries compiled tables and no message parser, each language in a chunk of its own", async () => {
    const { code, chunks, module } = await bundleCatalogue(true);
    expect(code).not.toContain("Unable to compile date expression");

    // The window's start reads no language's texts; each language's chunk holds its own alone.
    const swedish = "Arkiveringen nådde inte servern";
    expect(code).not.toContain(swedish);
    const holding = [...chunks].filter(([, text]) => text.includes(swedish));
    expect(holding).toHaveLength(1);
    expect(holding[0]?.[1]).not.toContain("Update verfügbar");

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    // Asked for before it has arrived, a language is shown once it has.
    module.activateCatalogue("de");
    expect(await module.loadCatalogue("sv")).toBe("sv");
    module.activateCatalogue("sv");
    expect(module.renderMessage("actions.failed.archive")).toBe("Arkiveringen nådde inte servern");
    await module.loadCatalogue("de");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(module.i18n.locale).toBe("sv");
    expect(await module.loadCatalogue("pt")).toBe("en");
    module.activateCatalogue("pt");
    expect(module.renderMessage("update.available")).toBe("Update available");
    expect(warn).not.toHaveBeenCalled();
  }, 60_000);

  it("compiles at run time when built without the step", async () => {
    const { code, module } = await bundleCatalogue(false);
    expect(code).toContain("Unable to compile date expression");

    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    module.i18n.activate("de");
    expect(module.renderMessage("update.available")).toBe("Update verfügbar");
    expect(warn).not.toHaveBeenCalled();
  }, 60_000);
});
