/**
 * The two hosts a database case can run against, each on a copy of the migrated schema: the
 * in-process stand-in and the real `dariv-hostd` (Debian's SQLite, the host's own binding and
 * JSON). Cases that lean on what only the host's SQLite or its read service can confirm run
 * against both with `describe.each(MIGRATED_PEERS)` and `useDbPeer`.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeEach, vi } from "vitest";
import { backgroundSettledForTests } from "../core/backgroundWork";
import { prewarmForTests, resetDbForTests } from "../core/db/database";
import { setBridgeForTests, type DarivBridge } from "../host";
import { migratedTemplateFile } from "./harness";
import { HostdBridge, hostdPath } from "./hostdBridge";
import { SqliteHost } from "./sqliteHost";

export interface DbPeer {
  bridge: DarivBridge & { calls: Array<{ name: string; args: unknown }> };
  dataDir: string;
  close(): Promise<void> | void;
}

/**
 * A new data folder holding a copy of the migrated database. It lies in a temporary folder of its
 * own, which `HostdBridge` removes on close (its data folder's parent).
 */
export async function migratedDataDir(): Promise<string> {
  const dataDir = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "dariv-peer-")), "data");
  fs.mkdirSync(dataDir);
  fs.copyFileSync(await migratedTemplateFile(), path.join(dataDir, "dariv.db"));
  return dataDir;
}

export async function migratedStandIn(): Promise<DbPeer> {
  const dataDir = await migratedDataDir();
  const host = new SqliteHost({ dataDir });
  return {
    bridge: host,
    dataDir,
    close: () => {
      host.close();
      fs.rmSync(path.dirname(dataDir), { recursive: true, force: true });
    },
  };
}

const hostd = hostdPath();
if (!hostd) console.warn("dariv-hostd not built: cases meant for both hosts run against the stand-in only");

export async function migratedHostd(binary = hostd): Promise<DbPeer> {
  if (!binary) throw new Error("dariv-hostd not built");
  const dataDir = await migratedDataDir();
  const host = new HostdBridge(binary, dataDir);
  return { bridge: host, dataDir, close: () => host.close() };
}

/** `[name, make]` per host; `make` is null when `dariv-hostd` is not built. */
export const MIGRATED_PEERS: Array<[string, (() => Promise<DbPeer>) | null]> = [
  ["the in-process stand-in", migratedStandIn],
  ["dariv-hostd", hostd ? migratedHostd : null],
];

/**
 * Installs a fresh peer around each test as the window's bridge, with the database layer as a new
 * window has it; skips the tests when the peer is missing. `beforeClose` runs first on the way
 * out (to let background work of the test finish against its own host).
 */
export function useDbPeer(make: (() => Promise<DbPeer>) | null, beforeClose?: () => Promise<unknown>): () => DbPeer {
  // A host process per test, sanitiser-instrumented in the test build: slow on a loaded machine.
  vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });
  let peer: DbPeer | undefined;
  // The next test's peer starts while this one runs: a host process takes a second or more to
  // answer, which would otherwise be waited out before every test. Each test still gets its own.
  // Only `migratedHostd` is known to touch nothing but its own new folder meanwhile; a test's own
  // maker may set state of the running test, and runs when its test starts.
  const startsAhead = make === migratedHostd;
  let ahead: Promise<DbPeer> | undefined;
  const startAhead = (start: () => Promise<DbPeer>) => {
    ahead = start();
    // A peer that failed to start fails the test that takes it, not the one running meanwhile.
    ahead.catch(() => undefined);
  };
  beforeEach(async (ctx) => {
    if (!make) return ctx.skip();
    const next = ahead ?? make();
    ahead = undefined;
    if (startsAhead) startAhead(make);
    peer = await next;
    setBridgeForTests(peer.bridge);
    resetDbForTests();
  });
  afterAll(async () => {
    const spare = ahead;
    ahead = undefined;
    await spare?.then((p) => p.close(), () => undefined);
  });
  afterEach(async () => {
    if (!peer) return;
    await beforeClose?.();
    await prewarmForTests();
    await backgroundSettledForTests();
    await peer.close();
    peer = undefined;
  });
  return () => {
    if (!peer) throw new Error("no peer outside a test");
    return peer;
  };
}
