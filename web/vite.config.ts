import os from "node:os";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { openSourceLicenses } from "./buildSteps/openSourceLicenses";
import { compiledCatalogues } from "./src/locales/compiledCatalogues";
import { mockingTestFiles, peerTestFiles, testWorkers } from "./src/testing/testProjects";

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url));

// The key every installation sends to the cloud's AI proxy: it names the client, not a user. A
// build may set its own in the environment; this is the default of every build and test run.
process.env.VITE_BUILTIN_AI_KEY ||= "hvsclqm-kke-rzfii";

// Qt 6.4's WebEngine is Chromium 102: both script and CSS are lowered for it, whatever the
// development browser accepts.
const chromium = "chrome102";

// Tests run in three groups, one after the other: files that start real peers (dariv-hostd,
// Dovecot, SMTP, Radicale, Chromium) and mostly wait on them; files that only compute, which share
// their workers (a process start a file was most of their cost); and the computing files that
// replace modules, each in a worker of its own.
const workers = testWorkers(os.availableParallelism());
const srcDir = fileURLToPath(new URL("./src", import.meta.url));
const peerFiles = peerTestFiles(srcDir);
const mockingFiles = mockingTestFiles(srcDir).filter((f) => !peerFiles.includes(f));

export default defineConfig({
  base: "/",
  plugins: [react(), compiledCatalogues(), openSourceLicenses(fileURLToPath(new URL(".", import.meta.url)))],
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
    setupFiles: ["src/testSetup.ts"],
    // A computing test takes milliseconds alone and seconds on a machine its run shares; its
    // limit is for a test that hangs, not for one that waits its turn.
    testTimeout: 20_000,
    hookTimeout: 30_000,
    restoreMocks: true,
    projects: [
      {
        extends: true,
        test: {
          name: "peers",
          include: peerFiles,
          globalSetup: ["src/testing/peerCheck.ts"],
          // Added to the root's set-up files, which the project extends.
          setupFiles: ["src/testing/peerSetup.ts"],
          maxWorkers: workers.peers,
          // Workers beyond the cores share them: a browser's or host's step can take several times
          // as long as on an idle machine. A file's own limits still apply where it sets them.
          testTimeout: 60_000,
          hookTimeout: 60_000,
          // A poll for a page's or a host's answer waits as long as a testing-library waitFor here.
          expect: { poll: { timeout: 15_000 } },
          // First: the longest files start early, and the computing ones fill the cores after.
          sequence: { groupOrder: 0 },
        },
      },
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.{ts,tsx}"],
          exclude: [...peerFiles, ...mockingFiles],
          maxWorkers: workers.unit,
          // The set-up file gives each file fresh modules, timers, document and storage.
          isolate: false,
          sequence: { groupOrder: 1 },
        },
      },
      {
        extends: true,
        test: {
          name: "mocks",
          include: mockingFiles,
          maxWorkers: workers.mocks,
          sequence: { groupOrder: 2 },
        },
      },
    ],
  },
});
