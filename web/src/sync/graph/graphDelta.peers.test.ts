/**
 * The Graph delta sync against the Graph peer through `dariv-hostd`: each folder's cursor, what
 * moved and what was removed, the sweep after it, the stale-cursor re-seed; and the pushed changes
 * that must leave the same rows as a delta run.
 */
import { describe, expect, it, vi } from "vitest";
import type { SyncScope } from "../../core/accounts/accounts";
import { markRecentlyArchived } from "../../core/data/recentArchives";
import { getDb } from "../../core/db/database";
import { insertAccount } from "../../core/accounts/accounts";
import { tokenFor, type GraphPeer } from "../../testing/graphPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, labelsOf, messageRows, rows, threadRows, useGraphAccount } from "./__fixtures__/graphHarness";
import { applyGraphChange, type GraphChangeFrame } from "./graphChangeApplier";
import { dropLabelForMessages, findUnlabelledMessages, graphDeltaSync, type GraphDeltaResult } from "./graphDelta";
import { getFolderDeltaLink, getFolderSyncStates, recordFolderSyncFailure } from "./graphFolderSyncState";
import { graphInitialSync } from "./graphSync";

const rescue = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock("../../services/ai/categorization", async (original) => ({
  ...(await original<typeof import("../../services/ai/categorization")>()),
  backfillUncategorizedThreads: async (accountId: string) => {
    rescue.calls.push(accountId);
    return 2;
  },
}));

const deltaPolls = (g: GraphPeer) => g.seen((r) => r.path.endsWith("/messages/delta") && r.query.has("$deltatoken")).map((r) => /mailFolders(?:\/|\(')([^/']+)/.exec(r.path)?.[1]);

describe.skipIf(hostdMissing())("the Graph delta sync against the Graph peer", () => {
  const t = useGraphAccount();

  /** Inbox: a1 alone, b1 and b2 in one conversation; Archive: c1; a user folder with p1. */
  function mailbox(g: GraphPeer): void {
    g.addFolder({ id: "f-proj", displayName: "Projects" });
    g.addMessage("inbox", { id: "a1", conversationId: "ca" });
    g.addMessage("inbox", { id: "b1", conversationId: "cb" });
    g.addMessage("inbox", { id: "b2", conversationId: "cb" });
    g.addMessage("archive", { id: "c1", conversationId: "cc", isRead: true });
    g.addMessage("f-proj", { id: "p1", conversationId: "cp" });
    g.addMessage("sentitems", { id: "s1", conversationId: "cs", isRead: true });
    g.addMessage("drafts", { id: "d1", conversationId: "cd", isRead: true, isDraft: true });
  }

  interface Case {
    name: string;
    scope?: SyncScope;
    change: (g: GraphPeer) => void | Promise<void>;
    check: (result: GraphDeltaResult, g: GraphPeer) => Promise<void>;
  }

  it.each<Case>([
    {
      name: "a folder whose answer has no items but a new link gets the link and nothing else",
      change: (g) => void g.addMessage("f-proj", { conversationId: "cp2" }),
      check: async (result, g) => {
        expect(result.newMessageCount).toBe(1);
        expect(await getFolderDeltaLink(ACCOUNT, "folder-inbox")).toBe(result.newDeltaLink);
        expect(result.newDeltaLink).toMatch(new RegExp(`folder-inbox%3A${g["seq" as keyof GraphPeer]}$`));
        expect(t.out.lines.filter((l) => /^\[graphSync\] Delta (?!sync)/.test(l))).toEqual(["[graphSync] Delta Projects: 1 changed, 0 removed"]);
        expect(t.events("dariv-categories-changed")).toBe(1);
      },
    },
    {
      name: "a message moved from Inbox to Archive, both polled: the thread swaps INBOX for ARCHIVE and stays, the old row with it",
      change: (g) => void g.moveMessage("a1", "archive"),
      check: async (result) => {
        expect(result.newMessageCount).toBe(2);
        expect(await labelsOf("ca")).toEqual(["ARCHIVE"]);
        expect((await messageRows()).filter((m) => m.thread_id === "ca").map((m) => m.id)).toEqual(["a1", expect.stringMatching(/^a1-moved-/)]);
        expect(t.events("dariv-sync-done")).toBe(1);
      },
    },
    {
      name: "under scope inbox the same move leaves the thread without labels: the sweep deletes message and thread",
      scope: "inbox",
      change: (g) => void g.moveMessage("a1", "archive"),
      check: async (result, g) => {
        expect(result.newMessageCount).toBe(1);
        expect((await threadRows()).map((r) => r.id)).not.toContain("ca");
        expect((await messageRows()).map((m) => m.id)).not.toContain("a1");
        expect(deltaPolls(g)).toEqual(["folder-inbox", "folder-sentitems", "folder-drafts"]);
        expect(t.out.lines).toContain("[graphSync] applyGraphDeletes: dropped 1 message(s) across 1 thread(s)");
      },
    },
    {
      name: "a removed item for a message not stored changes nothing but is counted",
      change: (g) => {
        g.addMessage("inbox", { id: "ghost" });
        g.removeMessage("ghost");
      },
      check: async (result) => {
        expect(result.newMessageCount).toBe(1);
        expect((await threadRows()).map((r) => r.id)).toEqual(["ca", "cb", "cc", "cd", "cp", "cs"]);
        expect(await labelsOf("ca")).toEqual(["INBOX"]);
      },
    },
    {
      name: "one of two Inbox messages moved out: the thread loses INBOX as a whole",
      change: (g) => void g.moveMessage("b1", "archive"),
      check: async () => {
        expect(await labelsOf("cb")).toEqual(["ARCHIVE"]);
        expect((await messageRows()).filter((m) => m.thread_id === "cb")).toHaveLength(3);
      },
    },
    {
      name: "a 410 re-seeds the folder and starts the category rescue in the background",
      change: (g) => {
        g.expireDeltaTokens("folder-inbox");
        g.addMessage("inbox", { id: "n1", conversationId: "cn" });
      },
      check: async (result) => {
        expect(result.newMessageCount).toBe(0);
        expect(await labelsOf("cn")).toEqual(["INBOX"]);
        expect(t.out.lines).toContain('[graphSync] Stale delta cursor for "Inbox" (410 SyncStateNotFound) — re-seeding');
        expect(t.out.lines).toContain('[graphSync] Re-seeded "Inbox" — 4 messages, new cursor ready');
        await vi.waitFor(() => expect(t.out.lines).toContain("[graphSync] 410 rescue categorized 2 thread(s)"), { timeout: 15_000 });
        expect(rescue.calls).toEqual([ACCOUNT]);
        const state = (await getFolderSyncStates(ACCOUNT)).find((s) => s.folderId === "folder-inbox");
        expect(state?.deltaLink).not.toMatch(/folder-inbox%3A5$/);
      },
    },
    {
      name: "a run without any change returns 0 and fires nothing",
      change: () => undefined,
      check: async (result) => {
        expect(result.newMessageCount).toBe(0);
        expect([t.events("dariv-sync-done"), t.events("dariv-categories-changed")]).toEqual([0, 0]);
      },
    },
    {
      name: "flag changes and removals are counted with new mail",
      change: (g) => {
        g.updateMessage("a1", { isRead: true });
        g.updateMessage("b2", { flagged: true });
        g.removeMessage("c1");
        g.addMessage("inbox", { id: "n1", conversationId: "cn" });
      },
      check: async (result) => {
        expect(result.newMessageCount).toBe(4);
        const byId = new Map((await messageRows()).map((m) => [m.id, m]));
        expect([byId.get("a1")?.is_read, byId.get("b2")?.is_starred, byId.has("c1"), byId.has("n1")]).toEqual([1, 1, false, true]);
        expect((await threadRows()).find((r) => r.id === "cb")?.is_starred).toBe(1);
        expect(t.out.lines).toContain("[graphSync] Delta sync complete: 3 changed, 1 removed across 7 folder(s)");
      },
    },
    {
      name: "a folder with only a failure row is neither named nor polled",
      change: async (g) => {
        g.addFolder({ id: "f-broken", displayName: "Broken" });
        g.addFolder({ id: "f-new", displayName: "Brand new" });
        await recordFolderSyncFailure(ACCOUNT, "f-broken", "graph-f-broken", new Error("Graph API error 500: down"));
      },
      check: async (_result, g) => {
        // Deleted Items and Junk Email were empty at the first sync and have no row either.
        expect(t.out.lines).toContain("[graphSync] 3 folder(s) without delta cursor — skipping (run resync to populate): Deleted Items, Junk Email, Brand new");
        expect(deltaPolls(g)).not.toContain("f-broken");
      },
    },
    {
      name: "a folder deleted on the server is no longer polled; its label and cursor row stay",
      change: (g) => void g.folders.delete("f-proj"),
      check: async (_result, g) => {
        expect(deltaPolls(g)).toEqual(["folder-inbox", "folder-sentitems", "folder-drafts", "folder-archive"]);
        expect(await getFolderDeltaLink(ACCOUNT, "f-proj")).toMatch(/deltatoken/);
        expect(await rows("SELECT id FROM labels WHERE account_id = $1 AND id = 'graph-f-proj'", [ACCOUNT])).toHaveLength(1);
      },
    },
  ])("$name", async ({ scope, change, check }) => {
    const g = t.peer();
    mailbox(g);
    rescue.calls.length = 0;
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    await change(g);
    g.requests.length = 0;
    t.out.lines.length = 0;
    const before = [t.events("dariv-sync-done"), t.events("dariv-categories-changed")];
    expect(before).toEqual([0, 0]);
    const result = await graphDeltaSync(ACCOUNT, "", scope ?? "all");
    await check(result, g);
  });

  it("migrates a legacy account-level link first and polls Inbox, Sent, Drafts before the others", async () => {
    const g = t.peer();
    mailbox(g);
    g.addFolder({ id: "f-aaa", displayName: "Aaa" });
    g.addMessage("f-aaa");
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    const inboxLink = await getFolderDeltaLink(ACCOUNT, "folder-inbox");
    const db = await getDb();
    await db.execute("DELETE FROM graph_folder_sync_state WHERE account_id = $1 AND folder_id = 'folder-drafts'", [ACCOUNT]);
    const legacy = `${g.root}/me/mailFolders('folder-drafts')/messages/delta?$deltatoken=folder-drafts%3A0`;
    await db.execute("UPDATE accounts SET history_id = $1 WHERE id = $2", [legacy, ACCOUNT]);
    g.requests.length = 0;

    await graphDeltaSync(ACCOUNT, legacy);
    // Moved into the Drafts row before the folders were polled, and polled from there.
    expect(await getFolderDeltaLink(ACCOUNT, "folder-drafts")).toBe(legacy);
    expect(g.seen((r) => r.path.includes("mailFolders('folder-drafts')"))).toHaveLength(1);
    expect(deltaPolls(g).slice(0, 3)).toEqual(["folder-inbox", "folder-sentitems", "folder-drafts"]);
    // Standard folders come before user folders whatever their names.
    expect(deltaPolls(g).indexOf("folder-archive")).toBeGreaterThan(2);
    expect((await rows<{ history_id: string }>("SELECT history_id FROM accounts WHERE id = $1", [ACCOUNT]))[0]?.history_id).toBe(inboxLink);
  });

  it("drops a label from the threads of messages and finds those left without any", async () => {
    mailbox(t.peer());
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    await dropLabelForMessages(ACCOUNT, [], "INBOX");
    await dropLabelForMessages(ACCOUNT, ["b1", "unknown"], "INBOX");
    expect(await labelsOf("cb")).toEqual([]);
    expect(await findUnlabelledMessages(ACCOUNT, ["a1", "b1", "b2", "unknown"])).toEqual(["b1", "b2"]);
    expect(await findUnlabelledMessages(ACCOUNT, [])).toEqual([]);
  });

  it("a thread archived moments ago loses INBOX at the end of the run", async () => {
    mailbox(t.peer());
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    markRecentlyArchived(ACCOUNT, "ca");
    await graphDeltaSync(ACCOUNT);
    expect(await labelsOf("ca")).toEqual([]);
    expect(t.out.lines).toContain("[graphSync] Top-level archive reconciliation: removed INBOX from 1 recently-archived thread(s)");
  });

  it("a push about a message that is gone, or already stored, or says nothing, changes nothing", async () => {
    mailbox(t.peer());
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    const before = await messageRows();
    expect(await applyGraphChange({ accountId: ACCOUNT, changeType: "created", resource: { id: "never" } })).toEqual({ applied: false, reason: "fetch failed" });
    expect(await applyGraphChange({ accountId: ACCOUNT, changeType: "created", resource: { id: "a1" } })).toEqual({ applied: false, reason: "already stored" });
    expect(await applyGraphChange({ accountId: ACCOUNT, changeType: "updated", resource: { id: "a1", lastModifiedDateTime: "2026-01-01T00:00:00Z" } })).toEqual({ applied: false, reason: "nothing to change" });
    expect(await messageRows()).toEqual(before);
    expect(t.events("dariv-sync-done")).toBe(0);
  });

  describe("pushed changes leave the rows a delta run leaves", () => {
    const OTHER = "acc-sync-delta";
    // Two accounts on one mailbox: one hears of the change by push, the other by a delta run.
    const snapshot = async (account: string) => ({
      threads: await rows("SELECT id, message_count, is_read, is_starred FROM threads WHERE account_id = $1 ORDER BY id", [account]),
      messages: await rows("SELECT id, thread_id, is_read, is_starred, subject FROM messages WHERE account_id = $1 ORDER BY id", [account]),
      labels: await rows("SELECT thread_id, label_id FROM thread_labels WHERE account_id = $1 ORDER BY thread_id, label_id", [account]),
    });

    interface PushCase {
      name: string;
      change: (g: GraphPeer) => GraphChangeFrame;
      reason: string;
    }

    it.each<PushCase>([
      {
        name: "a created message",
        change: (g) => ({ accountId: ACCOUNT, changeType: "created", resource: { id: g.addMessage("inbox", { id: "n1", conversationId: "cn" }).id } }),
        reason: "fetched, new thread",
      },
      {
        name: "an update with isRead",
        change: (g) => ({ accountId: ACCOUNT, changeType: "updated", resource: { id: g.updateMessage("b1", { isRead: true }).id, isRead: true } }),
        reason: "flags updated",
      },
      {
        name: "an update with a flag",
        change: (g) => ({ accountId: ACCOUNT, changeType: "updated", resource: { id: g.updateMessage("b2", { flagged: true }).id, flag: { flagStatus: "flagged" } } }),
        reason: "flags updated",
      },
      {
        name: "a minimal update",
        change: (g) => ({ accountId: ACCOUNT, changeType: "updated", resource: { id: g.updateMessage("a1", { isRead: true, flagged: true }).id } }),
        reason: "fetched",
      },
      {
        name: "a deletion",
        change: (g) => {
          g.removeMessage("a1");
          return { accountId: ACCOUNT, changeType: "deleted", resource: { id: "a1" } };
        },
        reason: "deleted",
      },
    ])("$name", async ({ change, reason }) => {
      const g = t.peer();
      mailbox(g);
      await insertAccount({ id: OTHER, email: "other@contoso.example", provider: "office365_api", accessToken: tokenFor(OTHER) });
      await graphInitialSync(ACCOUNT, 365, undefined, "all");
      await graphInitialSync(OTHER, 365, undefined, "all");
      const frame = change(g);
      expect(await applyGraphChange(frame)).toEqual({ applied: true, reason });
      expect(t.events("dariv-sync-done")).toBe(1);
      await graphDeltaSync(OTHER);
      expect(await snapshot(ACCOUNT)).toEqual(await snapshot(OTHER));
    });
  });
});
