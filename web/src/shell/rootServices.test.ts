import { describe, expect, it, vi } from "vitest";
import { getDb, prewarmForTests } from "../core/db/database";
import { useSqliteHost } from "../testing/harness";
import { rootServices } from "./rootServices";

const host = useSqliteHost({ migrated: true });

async function openedDb(): Promise<void> {
  await getDb();
  await prewarmForTests();
}

function contactEmails(): string[] {
  const db = host().openDirect();
  try {
    return db.prepare("SELECT email FROM contacts ORDER BY email").pluck().all() as string[];
  } finally {
    db.close();
  }
}

describe("afterBackgroundSync", () => {
  it("starts the contact backfill without waiting for it", async () => {
    await openedDb();
    const db = host().openDirect();
    db.prepare("INSERT INTO messages (id, account_id, thread_id, from_address, to_addresses, date) VALUES ('m1', 'a', 't', 'a@x.se', 'b@y.se', 1)").run();
    db.close();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    // Only the backfill's reads wait; the services started beside it read on.
    host().before("plugin:sql|select", (args) => (String(args.query).includes("contacts") ? held : undefined));

    await rootServices.afterBackgroundSync();
    expect(contactEmails()).toEqual([]);

    release();
    await vi.waitFor(() => expect(contactEmails()).toEqual(["a@x.se", "b@y.se"]));
  });

  it("logs a failed backfill", async () => {
    await openedDb();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    // The backfill's first read fails; the jobs started beside it read on undisturbed.
    let failed = false;
    host().before("plugin:sql|select", (args) => {
      if (failed || String(args.query) !== "SELECT COUNT(*) AS count FROM contacts") return;
      failed = true;
      throw "disk I/O error";
    });

    await rootServices.afterBackgroundSync();

    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[App] backfillContactsFromMessages failed:", "disk I/O error"));
  });
});

describe("afterMigrations", () => {
  const pending = () => {
    const db = host().openDirect();
    try {
      return db.prepare("SELECT pending FROM fts_rebuild_flag WHERE id = 1").pluck().get();
    } finally {
      db.close();
    }
  };

  it("starts the search index rebuild without waiting for it, and logs its failure", async () => {
    await openedDb();
    const db = host().openDirect();
    db.prepare("UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1").run();
    db.close();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    host().before("db_execute_batch", () => held);

    rootServices.afterMigrations();
    expect(pending()).toBe(1);
    release();
    await vi.waitFor(() => expect(pending()).toBe(0));

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    host().before("db_execute_batch", () => undefined);
    host().failNext("db_execute_batch", "database is locked");
    host().openDirect().prepare("UPDATE fts_rebuild_flag SET pending = 1 WHERE id = 1").run();
    rootServices.afterMigrations();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[App] background FTS rebuild failed:", "database is locked"));
  });
});
