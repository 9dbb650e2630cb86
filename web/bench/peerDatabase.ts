import Database from "better-sqlite3";

/**
 * The benchmarks' peer: better-sqlite3 on a database file with the settings the web application
 * gives its own connection, so the two sides differ only in the road the statements take.
 */
export function openPeerDatabase(file: string): Database.Database {
  const db = new Database(file);
  db.pragma("journal_mode = WAL");
  db.pragma("synchronous = NORMAL");
  db.pragma("cache_size = -262144");
  db.pragma("foreign_keys = OFF");
  return db;
}
