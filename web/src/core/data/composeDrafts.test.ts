/**
 * The compose-draft store on a migrated database, against the in-process stand-in and the real
 * host: what survives a restart is what these rows hold.
 */
import { describe, expect, it } from "vitest";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import {
  deleteComposeDraft,
  draftIsEmpty,
  getComposeDraft,
  listComposeDrafts,
  setComposeDraftStoreForTests,
  unmarkDraftDiscarded,
  upsertComposeDraft,
} from "./composeDrafts";

const payload = (subject: string) => ({ to: [{ email: "a@x.se", name: "" }], cc: [], bcc: [], showCc: false, showBcc: false, subject, bodyHtml: "<p>Hej</p>", attachments: [] });

async function rowsOf(id: string): Promise<Array<{ account_id: string; payload: string; updated_at: number }>> {
  const db = await getDb();
  return db.select("SELECT account_id, payload, updated_at FROM compose_drafts WHERE id = $1", [id]);
}

describe.each(MIGRATED_PEERS)("the compose-draft store on %s", (_name, make) => {
  useDbPeer(make, async () => setComposeDraftStoreForTests(null));

  it("keeps one row per id with the second payload, a fresh time and the first account", async () => {
    setComposeDraftStoreForTests(null);
    await upsertComposeDraft("compose-1", "acc", payload("Första"));
    await batchExecute([{ sql: "UPDATE compose_drafts SET updated_at = 1000 WHERE id = $1", params: ["compose-1"] }]);
    await upsertComposeDraft("compose-1", "other", payload("Andra"));
    const rows = await rowsOf("compose-1");
    expect(rows).toHaveLength(1);
    expect(rows[0]!.account_id).toBe("acc");
    expect(JSON.parse(rows[0]!.payload)).toEqual(payload("Andra"));
    expect(rows[0]!.updated_at).toBeGreaterThan(1000);
    expect(await getComposeDraft("compose-1")).toMatchObject({ id: "compose-1", account_id: "acc", payload: payload("Andra") });
  });

  it("writes nothing for a deleted id until it is unmarked", async () => {
    setComposeDraftStoreForTests(null);
    await upsertComposeDraft("compose-2", "acc", payload("Ett"));
    await deleteComposeDraft("compose-2");
    await upsertComposeDraft("compose-2", "acc", payload("Två"));
    expect(await rowsOf("compose-2")).toEqual([]);
    unmarkDraftDiscarded("compose-2");
    await upsertComposeDraft("compose-2", "acc", payload("Tre"));
    expect((await getComposeDraft("compose-2"))?.payload).toEqual(payload("Tre"));
  });

  it("leaves no row when a delete comes while the write is under way", async () => {
    setComposeDraftStoreForTests(null);
    const writing = upsertComposeDraft("compose-3", "acc", payload("Snart borta"));
    const deleting = deleteComposeDraft("compose-3");
    await Promise.all([writing, deleting]);
    expect(await rowsOf("compose-3")).toEqual([]);
    expect(await getComposeDraft("compose-3")).toBeNull();
  });

  it("lists newest first and drops a row whose payload does not parse, for good", async () => {
    setComposeDraftStoreForTests(null);
    await upsertComposeDraft("old", "acc", payload("Gammal"));
    await upsertComposeDraft("new", "acc", payload("Ny"));
    await batchExecute([
      { sql: "UPDATE compose_drafts SET updated_at = 100 WHERE id = 'old'", params: [] },
      { sql: "INSERT INTO compose_drafts (id, account_id, payload, updated_at) VALUES ('broken', 'acc', '{not json', 500)", params: [] },
    ]);
    expect((await listComposeDrafts()).map((d) => d.id)).toEqual(["new", "old"]);
    expect(await rowsOf("broken")).toEqual([]);
    // Its id is discarded with it: a late autosave of the broken window does not bring it back.
    await upsertComposeDraft("broken", "acc", payload("Sent"));
    expect(await rowsOf("broken")).toEqual([]);
  });

  it("answers null for an unknown id and for one whose payload does not parse", async () => {
    setComposeDraftStoreForTests(null);
    await batchExecute([{ sql: "INSERT INTO compose_drafts (id, account_id, payload, updated_at) VALUES ('bad', 'acc', 'x', 1)", params: [] }]);
    expect(await getComposeDraft("missing")).toBeNull();
    expect(await getComposeDraft("bad")).toBeNull();
    expect(await rowsOf("bad")).toEqual([]);
  });
});

describe("an empty draft", () => {
  const base = { to: [], cc: [], bcc: [], subject: "", bodyHtml: "", attachments: [] };
  it.each([
    { what: "a paragraph holding only a no-break space", patch: { bodyHtml: "<p>&nbsp;</p>" }, empty: true },
    { what: "a blank subject", patch: { subject: "   " }, empty: true },
    { what: "a Bcc recipient", patch: { bodyHtml: "<p>&nbsp;</p>", bcc: [{ email: "b@y.se" }] }, empty: false },
    { what: "a subject", patch: { subject: "Hej" }, empty: false },
    { what: "body text", patch: { bodyHtml: "<p>Hej</p>" }, empty: false },
    { what: "a file", patch: { attachments: [{ name: "a.txt" }] }, empty: false },
  ])("$what → empty $empty", ({ patch, empty }) => {
    expect(draftIsEmpty({ ...base, ...patch })).toBe(empty);
  });
});
