import { describe, expect, it } from "vitest";
import { batchExecute } from "../db/batchExecute";
import { getDb } from "../db/database";
import { captureConsole } from "../../testing/harness";
import { searchMessages } from "./hybridSearch";
import { rebuildSearchIndexIfStale } from "./rebuildSearchIndex";
import { messageRow, seed, } from "../../testing/searchTestPeers";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";

const exec = (sql: string) => batchExecute([{ sql, params: [] }]);

describe.each(MIGRATED_PEERS)("rebuildSearchIndexIfStale on %s", (_name, make) => {
  const peer = useDbPeer(make);
  const log = captureConsole();
  const batchesSince = (from: number) => peer().bridge.calls.slice(from).filter((c) => c.name === "db_execute_batch").length;
  const pending = async () =>
    (await (await getDb()).select<{ pending: number }>("SELECT pending FROM fts_rebuild_flag WHERE id = 1"))[0]?.pending;

  it.each([
    ["no flag row", "DELETE FROM fts_rebuild_flag"],
    ["the flag at 0", "UPDATE fts_rebuild_flag SET pending = 0"],
    ["no flag table", "DROP TABLE fts_rebuild_flag"],
  ])("writes nothing with %s", async (_label, setup) => {
    await exec(setup);
    const before = peer().bridge.calls.length;
    await rebuildSearchIndexIfStale();
    expect(batchesSince(before)).toBe(0);
    expect(log.lines.filter((l) => l.startsWith("[search]"))).toEqual([]);
  });

  it("fills an emptied index again and clears the flag", async () => {
    await seed([messageRow({ id: "m", subject: "Faktura juni", date: 1 })]);
    await exec("INSERT INTO messages_fts(messages_fts) VALUES('delete-all')");
    expect(await searchMessages("faktura")).toEqual([]);

    const before = peer().bridge.calls.length;
    await rebuildSearchIndexIfStale();
    // One batch, which the host finishes even when the page is reloaded meanwhile: a flag cleared
    // in a batch of its own would stay set, and the next load would rebuild everything again.
    expect(batchesSince(before)).toBe(1);
    expect(log.lines.filter((l) => l.startsWith("[search]"))).toEqual([
      "[search] rebuilding FTS index in background...",
      "[search] FTS rebuild complete in 0s",
    ]);
    expect(await pending()).toBe(0);
    expect((await searchMessages("faktura")).map((r) => r.message_id)).toEqual(["m"]);
  });

  it("rejects when the rebuild fails and leaves the flag for the next start", async () => {
    // The index's content table is gone, so the rebuild has nothing to read.
    await exec("DROP TABLE messages");
    await expect(rebuildSearchIndexIfStale()).rejects.toMatch(/messages/);
    expect(await pending()).toBe(1);
    expect(log.lines.filter((l) => l.startsWith("[search]"))).toEqual(["[search] rebuilding FTS index in background..."]);
  });
});
