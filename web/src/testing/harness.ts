import { afterEach, beforeEach } from "vitest";
import { resetDbForTests } from "../core/db/database";
import { resetCryptoForTests } from "../core/settings/crypto";
import { setBridgeForTests } from "../host";
import { SqliteHost, type SqliteHostOptions } from "./sqliteHost";

/**
 * Gives each test a fresh host on a new database file, installed as the bridge, with the
 * database layer and the key cache as a new window would have them.
 */
export function useSqliteHost(options: SqliteHostOptions = {}): () => SqliteHost {
  let host: SqliteHost | undefined;
  beforeEach(() => {
    host = new SqliteHost(options);
    setBridgeForTests(host);
    resetDbForTests();
    resetCryptoForTests();
  });
  afterEach(() => {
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
