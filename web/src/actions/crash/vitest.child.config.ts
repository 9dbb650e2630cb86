import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The crash test's child processes: run only by `queueCrash.test.ts`, never by `npm test`.
export default defineConfig({
  root: fileURLToPath(new URL("../../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["src/actions/crash/*.child.ts"],
    testTimeout: 600_000,
    hookTimeout: 600_000,
    experimental: { fsModuleCache: true },
  },
});
