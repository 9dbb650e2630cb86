// Builds a test page for the desktop web view's tests (Qt WebEngine, Chromium 102) as the
// application ships its code: `<name>.js`, `<name>.css` and an index.html loading them, into
// `outDir`, from the page module `entry`. Lowered for Chromium 102, the engine the host runs.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import react from "@vitejs/plugin-react";
import { build } from "vite";

export async function buildWebviewPage(outDir, entry, name) {
  if (!outDir) throw new Error("usage: node <page>.build.mjs <folder>");
  process.env.NODE_ENV = "production";
  await build({
    configFile: false,
    logLevel: "warn",
    mode: "production",
    plugins: [react()],
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir,
      emptyOutDir: false,
      target: "chrome102",
      cssTarget: "chrome102",
      minify: true,
      lib: { entry, formats: ["iife"], name: `${name}PageBundle`, fileName: () => `${name}.js`, cssFileName: name },
    },
  });
  await writeFile(
    join(outDir, "index.html"),
    '<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0}</style>' +
      `<link rel="stylesheet" href="${name}.css"></head><body><script src="${name}.js"></script></body></html>\n`,
  );
}
