import { afterEach, beforeEach, vi } from "vitest";
import { prewarmForTests, resetDbForTests } from "../core/db/database";
import { resetCryptoForTests } from "../core/settings/crypto";
import { setBridgeForTests } from "../host";
import { SqliteHost, type SqliteHostOptions } from "./sqliteHost";

/**
 * Gives each test a fresh host on a new database file, installed as the bridge, with the
 * database layer and the key cache as a new window would have them.
 */
export function useSqliteHost(options: SqliteHostOptions = {}): () => SqliteHost {
  // A whole migration run is a few hundred host calls; give it room on a busy machine.
  vi.setConfig({ testTimeout: 30_000 });
  let host: SqliteHost | undefined;
  beforeEach(() => {
    host = new SqliteHost(options);
    setBridgeForTests(host);
    resetDbForTests();
    resetCryptoForTests();
  });
  afterEach(async () => {
    // The prewarm runs on after its opening; it must not reach into the next test's host.
    await prewarmForTests();
    host?.close();
    host = undefined;
  });
  return () => {
    if (!host) throw new Error("no host outside a test");
    return host;
  };
}

/** A second window on the same host: fresh module state, same file and key files. */
export function newWindow(): void {
  resetDbForTests();
  resetCryptoForTests();
}

/** Collects console.log and console.warn lines of each test (and keeps them off the output). */
export function captureConsole(): { lines: string[] } {
  const captured = { lines: [] as string[] };
  beforeEach(() => {
    captured.lines = [];
    const record = (...args: unknown[]) => {
      captured.lines.push(args.map((a) => (a instanceof Error ? a.message : String(a))).join(" "));
    };
    vi.spyOn(console, "log").mockImplementation(record);
    vi.spyOn(console, "warn").mockImplementation(record);
  });
  return captured;
}
