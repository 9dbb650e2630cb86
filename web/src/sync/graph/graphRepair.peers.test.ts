/**
 * The Graph repairs against the Graph peer through `dariv-hostd`: deletions and orphan threads,
 * the folders without a cursor (on demand and by the healer), and the header back-fill.
 */
import { afterEach, describe, expect, it } from "vitest";
import type { SyncScope } from "../../core/accounts/accounts";
import { markRecentlyRestored } from "../../core/actions/recentlyRestored";
import { getDb } from "../../core/db/database";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { graphErrorReply, type GraphPeer } from "../../testing/graphPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, labelsOf, messageRows, rows, threadRows, useGraphAccount } from "./__fixtures__/graphHarness";
import { getFolderSyncStates, recordFolderSyncFailure } from "./graphFolderSyncState";
import { applyGraphDeletes, backfillMessageHeaders, cleanOrphanThreads, graphHealMissingFolders, graphSyncMissingFolders } from "./graphRepair";
import { graphInitialSync } from "./graphSync";

const DAY = 86_400_000;
const at = (msAgo: number) => new Date(Date.now() - msAgo).toISOString();
const listedFolders = (g: GraphPeer) => [...new Set(g.seen((r) => /^\/me\/mailFolders\/[^/]+\/messages$/.test(r.path)).map((r) => r.path.split("/")[3]))];

describe.skipIf(hostdMissing())("the Graph repairs against the Graph peer", () => {
  const t = useGraphAccount();
  afterEach(() => setQueueEnvironmentForTests(null));

  /** Thread c3 holds three Inbox messages (newest m3); c1 one; the other folders stay unsynced. */
  async function synced(g: GraphPeer): Promise<void> {
    g.addMessage("inbox", { id: "m1", conversationId: "c3", receivedDateTime: at(3 * DAY), subject: "First", bodyPreview: "one", isRead: true });
    g.addMessage("inbox", { id: "m2", conversationId: "c3", receivedDateTime: at(2 * DAY), subject: "Second", bodyPreview: "two" });
    g.addMessage("inbox", { id: "m3", conversationId: "c3", receivedDateTime: at(DAY), subject: "Third", bodyPreview: "three", isRead: true });
    g.addMessage("inbox", { id: "solo", conversationId: "c1", receivedDateTime: at(1000) });
    await graphInitialSync(ACCOUNT, 365, undefined, "inbox");
    g.requests.length = 0;
    t.out.lines.length = 0;
  }

  const restoredAt = (threadId: string, msAgo: number) => {
    setQueueEnvironmentForTests({ now: () => Date.now() - msAgo });
    markRecentlyRestored(ACCOUNT, threadId);
    setQueueEnvironmentForTests(null);
  };

  /** Folders without rows: Projects (2), Big (4) and an empty one; Sent Items (1) failed before. */
  function unsyncedFolders(g: GraphPeer): void {
    g.addFolder({ id: "f-proj", displayName: "Projects" });
    g.addFolder({ id: "f-big", displayName: "Big" });
    g.addFolder({ id: "f-empty", displayName: "Empty" });
    for (let i = 0; i < 2; i++) g.addMessage("f-proj");
    for (let i = 0; i < 4; i++) g.addMessage("f-big");
    g.addMessage("sentitems");
    g.addMessage("archive");
  }

  interface Case {
    name: string;
    scope?: SyncScope;
    run: (g: GraphPeer) => Promise<void>;
  }

  it.each<Case>([
    {
      name: "deleting ids that are not stored runs only the orphan clean-up",
      run: async () => {
        await (await getDb()).execute("INSERT INTO threads (id, account_id, subject, message_count) VALUES ('ghost', $1, 'x', 0)", [ACCOUNT]);
        await applyGraphDeletes(ACCOUNT, ["nowhere"]);
        expect((await threadRows()).map((r) => r.id)).toEqual(["c1", "c3"]);
        expect(t.out.lines).toEqual(["[graphSync] cleanOrphanThreads: removed 1 ghost thread(s)"]);
      },
    },
    {
      name: "deleting the last message of a thread removes the thread, its labels and the message's attachment rows",
      run: async () => {
        await (await getDb()).execute(
          "INSERT INTO attachments (id, message_id, account_id, filename) VALUES ('solo:a', 'solo', $1, 'a.pdf'), ('m1:a', 'm1', $1, 'b.pdf')",
          [ACCOUNT],
        );
        await applyGraphDeletes(ACCOUNT, ["solo"]);
        expect(await rows("SELECT id FROM attachments")).toEqual([{ id: "m1:a" }]);
        expect((await threadRows()).map((r) => r.id)).toEqual(["c3"]);
        expect(await labelsOf("c1")).toEqual([]);
        expect(t.out.lines).toContain("[graphSync] applyGraphDeletes: dropped 1 message(s) across 1 thread(s)");
      },
    },
    {
      name: "deleting one of three recomputes the thread from the other two",
      run: async () => {
        await applyGraphDeletes(ACCOUNT, ["m3"]);
        const m2 = (await rows<{ date: number }>("SELECT date FROM messages WHERE id = 'm2'"))[0]?.date;
        expect((await threadRows()).find((r) => r.id === "c3")).toMatchObject({ subject: "Second", snippet: "two", last_message_at: m2, message_count: 2, is_read: 0 });
        await applyGraphDeletes(ACCOUNT, ["m2"]);
        expect((await threadRows()).find((r) => r.id === "c3")).toMatchObject({ subject: "First", snippet: "one", message_count: 1, is_read: 1 });
      },
    },
    {
      name: "a thread restored 30 s ago survives losing every message; after 120 s the clean-up removes it",
      run: async () => {
        restoredAt("c1", 30_000);
        await applyGraphDeletes(ACCOUNT, ["solo"]);
        expect((await threadRows()).map((r) => r.id)).toEqual(["c1", "c3"]);
        expect(await labelsOf("c1")).toEqual(["INBOX"]);
        expect(t.out.lines).toContain("[graphSync] applyGraphDeletes: dropped 1 message(s) across 1 thread(s) (skipped 1 restored)");
        await cleanOrphanThreads(ACCOUNT);
        expect(t.out.lines.at(-1)).toBe("[graphSync] applyGraphDeletes: dropped 1 message(s) across 1 thread(s) (skipped 1 restored)");
        restoredAt("c1", 121_000);
        await cleanOrphanThreads(ACCOUNT);
        expect((await threadRows()).map((r) => r.id)).toEqual(["c3"]);
      },
    },
    {
      name: "the missing-folder sync with a label id pages only that label's folder",
      scope: "all",
      run: async (g) => {
        unsyncedFolders(g);
        const result = await graphSyncMissingFolders(ACCOUNT, undefined, "graph-f-proj");
        expect(result).toEqual({ synced: ["Projects"], totalStored: 2 });
        expect(listedFolders(g)).toEqual(["f-proj"]);
        expect(t.events("dariv-sync-done")).toBe(1);
      },
    },
    {
      name: "a failure row is healed but not taken by the missing-folder sync; both go smallest first",
      scope: "all",
      run: async (g) => {
        unsyncedFolders(g);
        await recordFolderSyncFailure(ACCOUNT, "folder-sentitems", "SENT", new Error("Graph API error 500: down"));
        const progress: Array<[string, number, number]> = [];
        const synced = await graphSyncMissingFolders(ACCOUNT, (...p) => progress.push(p));
        expect(synced).toEqual({ synced: ["Archive", "Projects", "Big"], totalStored: 7 });
        expect(progress).toEqual([["Archive", 1, 3], ["Projects", 2, 3], ["Big", 3, 3]]);
        expect(t.out.lines).toContain("[graphSync] Bootstrapping 3 missing folder(s) (cap 50000/folder): Archive (1), Projects (2), Big (4)");
        expect(t.out.lines).toContain('[graphSync] Marked empty folder "Empty" with sentinel');
        expect(t.out.lines).toContain("[graphSync] ✓ Big: 4 messages");
        expect(t.out.lines).toContain("[graphSync] Missing-folder sync done: 3/3 folders, 7 messages total");

        const healed = await graphHealMissingFolders(ACCOUNT);
        expect(healed).toEqual({ healed: ["Sent Items"], markedEmpty: [], stillFailing: [] });
        expect(t.out.lines).toContain("[graphHeal] Found 1 folder(s) needing heal: Sent Items(1)");
        expect((await getFolderSyncStates(ACCOUNT)).find((s) => s.folderId === "folder-sentitems")).toMatchObject({ retryCount: 0, lastErrorMessage: null });
        expect(await graphHealMissingFolders(ACCOUNT)).toEqual({ healed: [], markedEmpty: [], stillFailing: [] });
        expect(t.out.lines.at(-1)).toBe("[graphHeal] No folders need healing — all cursors present.");
      },
    },
    {
      name: "under scope inbox neither touches folders other than Inbox, Sent Items and Drafts",
      scope: "inbox",
      run: async (g) => {
        unsyncedFolders(g);
        g.addMessage("drafts");
        expect(await graphSyncMissingFolders(ACCOUNT)).toEqual({ synced: ["Sent Items", "Drafts"], totalStored: 2 });
        expect(t.out.lines).toContain("[graphSync] Bootstrapping 2 missing folder(s) (cap 2000/folder): Sent Items (1), Drafts (1)");
        await (await getDb()).execute("DELETE FROM graph_folder_sync_state WHERE account_id = $1 AND folder_id != 'folder-inbox'", [ACCOUNT]);
        expect(await graphHealMissingFolders(ACCOUNT)).toEqual({ healed: ["Sent Items", "Drafts"], markedEmpty: [], stillFailing: [] });
        expect(listedFolders(g).sort()).toEqual(["folder-drafts", "folder-sentitems"]);
      },
    },
    {
      name: "a folder still failing in the healer is recorded again; an empty one gets the sentinel",
      scope: "all",
      run: async (g) => {
        g.addFolder({ id: "f-empty", displayName: "Empty" });
        g.addFolder({ id: "f-down", displayName: "Down" });
        g.addMessage("f-down");
        g.folder("f-down")!.failure = graphErrorReply(500, "InternalServerError", "down");
        const result = await graphHealMissingFolders(ACCOUNT);
        expect(result).toEqual({ healed: [], markedEmpty: ["Sent Items", "Drafts", "Deleted Items", "Junk Email", "Archive", "Empty"], stillFailing: ["Down"] });
        expect((await getFolderSyncStates(ACCOUNT)).find((s) => s.folderId === "f-down")).toMatchObject({ deltaLink: null, retryCount: 1 });
      },
    },
    {
      name: "a folder that pages but whose cursor cannot be seeded ends with the empty sentinel",
      scope: "all",
      run: async (g) => {
        g.addFolder({ id: "f-proj", displayName: "Projects" });
        g.addMessage("f-proj");
        g.always(/^GET \/me\/mailFolders\/f-proj\/messages\/delta$/, { status: 503, headers: { "retry-after": "0" } });
        expect(await graphSyncMissingFolders(ACCOUNT, undefined, "graph-f-proj")).toEqual({ synced: ["Projects"], totalStored: 1 });
        expect((await getFolderSyncStates(ACCOUNT)).find((s) => s.folderId === "f-proj")?.deltaLink).toBe("");
      },
    },
    {
      name: "2,100 messages under scope inbox stop at the cap of 2,000",
      scope: "inbox",
      run: async (g) => {
        for (let i = 0; i < 2100; i++) g.addMessage("sentitems", { conversationId: "c-sent" });
        expect(await graphSyncMissingFolders(ACCOUNT)).toEqual({ synced: ["Sent Items"], totalStored: 2000 });
        expect(t.out.lines).toContain('[graphSync] Cap reached (2000/2000) for "Sent Items" — stopping pagination.');
        expect((await rows("SELECT id FROM messages WHERE thread_id = 'c-sent'")).length).toBe(2000);
      },
    },
    {
      name: "header back-fill takes recent rows without Message-ID, keeps what is stored, skips rows without one, logs no 404",
      run: async (g) => {
        const db = await getDb();
        await db.execute("UPDATE messages SET message_id_header = NULL, references_header = 'kept' WHERE account_id = $1", [ACCOUNT]);
        g.updateMessage("m1", { internetMessageHeaders: [{ name: "message-id", value: "<old@x>" }, { name: "Message-ID", value: "<m1@x>" }, { name: "References", value: "<r@x>" }, { name: "In-Reply-To", value: "<p@x>" }] });
        g.updateMessage("m2", { internetMessageHeaders: [{ name: "Subject", value: "no id" }] });
        g.updateMessage("m3", { internetMessageHeaders: null });
        g.removeMessage("solo");
        await db.execute("UPDATE messages SET date = $1 WHERE id = 'm1'", [Date.now() - 59 * DAY]);
        const progress: Array<[number, number]> = [];
        expect(await backfillMessageHeaders(ACCOUNT, (...p) => progress.push(p))).toBe(1);
        expect(await rows("SELECT id, message_id_header, references_header, in_reply_to_header FROM messages ORDER BY id")).toEqual([
          { id: "m1", message_id_header: "<m1@x>", references_header: "kept", in_reply_to_header: "<p@x>" },
          { id: "m2", message_id_header: null, references_header: "kept", in_reply_to_header: null },
          { id: "m3", message_id_header: null, references_header: "kept", in_reply_to_header: null },
          { id: "solo", message_id_header: null, references_header: "kept", in_reply_to_header: null },
        ]);
        expect(progress).toEqual([[4, 4]]);
        expect(t.out.lines.filter((l) => l.includes("Header backfill failed"))).toEqual([]);
        expect(t.out.lines).toContain("[graphSync] Header backfill done: 1/4 messages updated");
        await db.execute("UPDATE messages SET date = $1 WHERE id = 'm2'", [Date.now() - 61 * DAY]);
        await db.execute("UPDATE messages SET message_id_header = 'x' WHERE id IN ('m3', 'solo')", []);
        g.requests.length = 0;
        expect(await backfillMessageHeaders(ACCOUNT)).toBe(0);
        expect(g.requests).toEqual([]);
        expect(t.out.lines.at(-1)).toBe("[graphSync] Header backfill: all messages already have headers.");
      },
    },
  ])(
    "$name",
    async ({ scope, run }) => {
      const g = t.peer();
      if (scope) await t.setScope(scope);
      await synced(g);
      await run(g);
      expect((await messageRows()).every((m) => m.thread_id !== "")).toBe(true);
    },
    // Storing 2,000 messages takes a while on a machine other test runs share.
    180_000,
  );
});
