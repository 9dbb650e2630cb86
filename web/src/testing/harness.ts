import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, beforeEach, vi } from "vitest";
import { prewarmForTests, resetDbForTests } from "../core/db/database";
import { runMigrations } from "../core/db/runMigrations";
import { backgroundSettledForTests } from "../core/backgroundWork";
import { resetCryptoForTests } from "../core/settings/crypto";
import { setBridgeForTests } from "../host";
import { SqliteHost, type SqliteHostOptions } from "./sqliteHost";

let migratedTemplate: Promise<string> | null = null;

/**
 * A database file with the whole schema, migrated once per test worker by the real runner; copy
 * it into a data folder (of the stand-in or of `dariv-hostd`), never open it in place.
 */
export function migratedTemplateFile(): Promise<string> {
  migratedTemplate ??= (async () => {
    const template = new SqliteHost();
    try {
      setBridgeForTests(template);
      resetDbForTests();
      await runMigrations();
      await prewarmForTests();
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-schema-"));
      const file = path.join(dir, "dariv.db");
      const direct = template.openDirect();
      try {
        await direct.backup(file);
      } finally {
        direct.close();
      }
      process.once("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
      return file;
    } finally {
      template.close();
      resetDbForTests();
    }
  })();
  return migratedTemplate;
}

export interface HarnessOptions extends SqliteHostOptions {
  /** Start each test on a database that already has the whole schema (migrated once per worker). */
  migrated?: boolean;
}

/**
 * Gives each test a fresh host on a new database file, installed as the bridge, with the
 * database layer and the key cache as a new window would have them.
 */
export function useSqliteHost(options: HarnessOptions = {}): () => SqliteHost {
  // A whole migration run is a few hundred host calls; give it room on a busy machine.
  vi.setConfig({ testTimeout: 30_000 });
  let host: SqliteHost | undefined;
  beforeEach(async () => {
    if (options.migrated && options.dataDir === undefined) {
      const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-web-"));
      fs.copyFileSync(await migratedTemplateFile(), path.join(dataDir, "dariv.db"));
      host = new SqliteHost({ ...options, dataDir, removeDataDir: true });
    } else host = new SqliteHost(options);
    setBridgeForTests(host);
    resetDbForTests();
    resetCryptoForTests();
  });
  afterEach(async () => {
    // The prewarm and the start-up's background work run on after the test's own steps; they
    // must not reach into a closed host or the next test's.
    await prewarmForTests();
    await backgroundSettledForTests();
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
