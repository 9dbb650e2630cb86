import { defineConfig } from "vitest/config";

// The web application's benchmarks: run by bench/*.sh against a built host, never by `npm test`.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.bench.ts"],
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
