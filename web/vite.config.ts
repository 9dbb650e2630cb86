import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { compiledCatalogues } from "./src/locales/compiledCatalogues";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// Qt 6.4's WebEngine is Chromium 102: both script and CSS are lowered for it, whatever the
// development browser accepts.
const chromium = "chrome102";

export default defineConfig({
  base: "/",
  plugins: [react(), compiledCatalogues()],
  server: {
    // The host's development build loads its windows from this fixed port.
    port: 1420,
    strictPort: true,
  },
  build: {
    target: chromium,
    cssTarget: chromium,
    outDir: "dist",
    emptyOutDir: true,
    // Chromium 102 has native modulepreload; the polyfill would only add code to every page.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        main: page("./index.html"),
        splashscreen: page("./splashscreen.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testSetup.ts"],
    restoreMocks: true,
  },
});
