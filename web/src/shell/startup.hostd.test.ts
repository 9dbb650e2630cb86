/**
 * The main window's start-up against the real host (`dariv-hostd`) while the host's database
 * thread is held by a long write, as an index rebuild of a large mailbox holds it for minutes: on a
 * current database the start-up reaches its end without waiting for that write.
 */
import path from "node:path";
import Database from "better-sqlite3";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundSettledForTests } from "../core/backgroundWork";
import { prewarmForTests, resetDbForTests } from "../core/db/database";
import { setBridgeForTests } from "../host";
import { migratedHostd, type DbPeer } from "../testing/dbPeers";
import { hostdMissing } from "../testing/hostdBridge";
import { runStartup } from "./startup";

// The background services have tests of their own; here only the start-up's own steps run.
vi.mock("./rootServices", () => ({
  rootServices: {
    afterStrandedCheck: async () => undefined,
    afterMigrations: () => undefined,
    afterRecoveryFlag: () => undefined,
    afterBackgroundSync: async () => undefined,
  },
}));

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

describe("start-up on dariv-hostd", () => {
  let peer: DbPeer | null = null;
  beforeEach(async () => {
    const missing = hostdMissing();
    if (missing) throw new Error(missing);
    peer = await migratedHostd();
    setBridgeForTests(peer.bridge);
    resetDbForTests();
  });
  afterEach(async () => {
    await prewarmForTests();
    await backgroundSettledForTests();
    await peer?.close();
    peer = null;
  });

  it("closes the splash while a write holds the host's database thread", async () => {
    const bridge = (peer as DbPeer).bridge;
    // The host has opened the file (its open waits for a lock like the one taken below).
    await bridge.invoke("db_is_stranded", "{}");
    const other = new Database(path.join((peer as DbPeer).dataDir, "dariv.db"));
    try {
      // Another connection holds the file's write lock, so the host's batch holds the database
      // thread until it is let go.
      other.exec("BEGIN IMMEDIATE");
      let writeSettled = false;
      const write = Promise.resolve(
        bridge.invoke(
          "db_execute_batch",
          JSON.stringify({ statements: [{ sql: "INSERT OR REPLACE INTO settings (key, value) VALUES ('held', '1')", params: [] }] }),
        ),
      ).finally(() => {
        writeSettled = true;
      });
      const hooks = { isCancelled: () => false, onStranded: vi.fn(), onInitialised: vi.fn() };

      await expect(runStartup(hooks)).resolves.toBe("initialised");
      expect(hooks.onInitialised).toHaveBeenCalledOnce();
      expect(writeSettled).toBe(false);
      expect(bridge.calls.map((c) => c.name)).toEqual(expect.arrayContaining(["db_is_stranded", "db_recheck_stranded", "db_take_recovery_flag"]));

      other.exec("COMMIT");
      await expect(write).resolves.toBeDefined();
    } finally {
      if (other.inTransaction) other.exec("ROLLBACK");
      other.close();
    }
  });
});
