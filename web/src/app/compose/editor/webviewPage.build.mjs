// Builds the editor's test page for the desktop web view's test (Qt WebEngine, Chromium 102) into
// the folder named by the first argument: editor.js, editor.css and index.html. Run from web/.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { build } from "vite";

const outDir = process.argv[2];
if (!outDir) throw new Error("usage: node webviewPage.build.mjs <folder>");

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
    lib: {
      entry: fileURLToPath(new URL("./RichTextEditor.browserPage.tsx", import.meta.url)),
      formats: ["iife"],
      name: "editorPageBundle",
      fileName: () => "editor.js",
      cssFileName: "editor",
    },
  },
});

await writeFile(
  join(outDir, "index.html"),
  '<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0}</style>' +
    '<link rel="stylesheet" href="editor.css"></head><body><script src="editor.js"></script></body></html>\n',
);
