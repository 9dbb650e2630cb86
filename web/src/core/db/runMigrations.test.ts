import fs from "node:fs";
import path from "node:path";
import { describe, expect, it, vi } from "vitest";
import { schemaListing } from "../../testing/schemaListing";
import { newWindow, useSqliteHost } from "../../testing/harness";
import { MIGRATIONS } from "./migrations";
import { runMigrations } from "./runMigrations";

const GOLDEN = path.join(__dirname, "__fixtures__", "schema-v64.txt");

describe("runMigrations on a fresh database", () => {
  const host = useSqliteHost();

  it("builds the whole schema, seeds and markers, matching the golden listing", async () => {
    await runMigrations();
    const db = host().openDirect();
    try {
      const listing = schemaListing(db);
      if (process.env.UPDATE_GOLDEN) fs.writeFileSync(GOLDEN, listing);
      expect(listing).toBe(fs.readFileSync(GOLDEN, "utf8"));
      expect(db.prepare("SELECT COUNT(*) FROM _migrations").pluck().get()).toBe(64);
      expect(db.prepare("SELECT value FROM settings WHERE key = 'imap_attachment_repair_v1'").pluck().get()).toBe("1");
    } finally {
      db.close();
    }
  });
});
