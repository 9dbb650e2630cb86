import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { build } from "vite";

/** Debian's Chromium unless the run names another; browser tests skip when it is missing. */
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const hasChromium = existsSync(chromiumPath);

export interface PageBundle {
  /** An IIFE script that runs the entry when loaded into a page. */
  code: string;
  /** The style sheets the entry imports, compiled as the application ships them. */
  css: string;
}

/**
 * Bundles a page module (React, the app's style sheets) as the application ships it: production
 * React, lowered for Chromium 102, the target the host's web view runs.
 */
export async function bundlePage(entry: URL | string, name: string): Promise<PageBundle> {
  // Vitest runs with NODE_ENV "test", which would give the page React's development JSX runtime.
  const savedEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  const out = await build({
    configFile: false,
    logLevel: "silent",
    mode: "production",
    plugins: [react()],
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      write: false,
      target: "chrome102",
      cssTarget: "chrome102",
      lib: {
        entry: typeof entry === "string" ? entry : fileURLToPath(entry),
        formats: ["iife"],
        name,
      },
    },
  }).finally(() => {
    process.env.NODE_ENV = savedEnv;
  });
  const result = Array.isArray(out) ? out[0] : out;
  if (!result || !("output" in result)) throw new Error("unexpected build result");
  const chunk = result.output.find((o) => o.type === "chunk");
  const sheet = result.output.find((o) => o.type === "asset" && o.fileName.endsWith(".css"));
  if (!chunk || chunk.type !== "chunk") throw new Error("the build produced no script");
  return { code: chunk.code, css: sheet && sheet.type === "asset" ? String(sheet.source) : "" };
}
