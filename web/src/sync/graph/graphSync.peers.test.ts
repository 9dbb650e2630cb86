/**
 * The Graph initial sync against the Graph peer through `dariv-hostd`: folders, pages and delta
 * cursors read with the host's HTTP fetch, everything written to the host's own SQLite.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { contactIndexingIdle } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { markRecentlyArchived, resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { setGraphClockForTests, type GraphMailFolder, type GraphMessage } from "../../services/graph/graphClient";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { tokenFor, useGraphPeer, useGraphRoots, type GraphPeer, type PeerMessage } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, rows, storedThreads, threadLabels } from "../imap/__fixtures__/syncHarness";
import { getFolderSyncStates } from "./graphFolderSyncState";
import {
  buildFolderLabelMap,
  buildYearFilter,
  graphInitialSync,
  mapGraphFolder,
  setGraphSyncClockForTests,
  specialUseForLabel,
  storeMessageChunk,
  type GraphSyncProgress,
} from "./graphSync";

const folder = (f: Partial<GraphMailFolder>): GraphMailFolder => ({ id: "id-1", displayName: "Whatever", ...f });

describe("folders as labels", () => {
  afterEach(() => setGraphSyncClockForTests());

  it.each<[string, Partial<GraphMailFolder>, string, string | null]>([
    ["well-known inbox", { wellKnownName: "inbox", displayName: "Posteingang" }, "INBOX", null],
    ["well-known sent items", { wellKnownName: "sentitems" }, "SENT", "\\Sent"],
    ["well-known drafts", { wellKnownName: "drafts" }, "DRAFT", "\\Drafts"],
    ["well-known deleted items", { wellKnownName: "deleteditems" }, "TRASH", "\\Trash"],
    ["well-known junk", { wellKnownName: "junkemail" }, "SPAM", "\\Junk"],
    ["well-known archive", { wellKnownName: "archive" }, "ARCHIVE", "\\Archive"],
    ["well-known outbox", { wellKnownName: "outbox" }, "OUTBOX", null],
    ["the well-known name before the display name", { wellKnownName: "archive", displayName: "Inbox" }, "ARCHIVE", "\\Archive"],
    ["Skickade objekt without well-known name", { displayName: "Skickade objekt" }, "SENT", "\\Sent"],
    ["Inkorgen", { displayName: "Inkorgen" }, "INBOX", null],
    ["Utkast", { displayName: "Utkast" }, "DRAFT", "\\Drafts"],
    ["Borttagna objekt", { displayName: "Borttagna objekt" }, "TRASH", "\\Trash"],
    ["Skräppost", { displayName: "Skräppost" }, "SPAM", "\\Junk"],
    ["Arkiv", { displayName: "Arkiv" }, "ARCHIVE", "\\Archive"],
    ["Utkorgen", { displayName: "Utkorgen" }, "OUTBOX", null],
    ["Junk Email", { displayName: "Junk Email" }, "SPAM", "\\Junk"],
    ["a display name in another case", { displayName: "inbox" }, "graph-id-1", null],
    ["a user folder", { displayName: "Projects" }, "graph-id-1", null],
    ["a name of the object prototype", { displayName: "constructor", wellKnownName: "toString" }, "graph-id-1", null],
  ])("%s", (_name, fields, labelId, specialUse) => {
    const mapping = mapGraphFolder(folder(fields));
    expect([mapping.labelId, mapping.specialUse, mapping.labelName]).toEqual([labelId, specialUse, fields.displayName ?? "Whatever"]);
    expect(specialUseForLabel(labelId)).toBe(specialUse);
  });

  it("maps folder ids to labels, two folders to one system label included", () => {
    const map = buildFolderLabelMap([folder({ id: "a", wellKnownName: "inbox" }), folder({ id: "b", displayName: "Inbox" }), folder({ id: "c" })].map(mapGraphFolder));
    expect([...map]).toEqual([
      ["a", "INBOX"],
      ["b", "INBOX"],
      ["c", "graph-c"],
    ]);
  });

  it.each([
    [new Date(2026, 5, 15, 12, 30, 15, 250), new Date(2025, 5, 15, 12, 30, 15, 250)],
    [new Date(2024, 1, 29, 8, 0, 0, 7), new Date(2023, 2, 1, 8, 0, 0, 7)],
  ])("the year filter at %s starts at %s", (now, since) => {
    setGraphSyncClockForTests({ now: () => now.getTime() });
    expect(buildYearFilter()).toBe(`receivedDateTime ge ${since.toISOString()}`);
    expect(buildYearFilter()).toMatch(/\.\d{3}Z$/);
  });
});

const graph = useGraphPeer();

describe.skipIf(hostdMissing())("the Graph initial sync against the Graph peer", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  let pauses: number[];
  const NOW = new Date(2026, 5, 15, 12, 0, 0, 0).getTime();

  beforeEach(async () => {
    graph().reset();
    useGraphRoots(graph());
    pauses = [];
    const sleep = async (ms: number) => void pauses.push(ms);
    setGraphSyncClockForTests({ now: () => NOW, sleep });
    setGraphClockForTests({ sleep });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "debug").mockImplementation(() => undefined);
    await insertAccount({ id: ACCOUNT, email: "Me@Contoso.example", provider: "office365_api", accessToken: tokenFor(ACCOUNT) });
  });
  afterEach(() => {
    setGraphSyncClockForTests();
    setGraphClockForTests();
    resetRecentArchivesForTests();
    vi.unstubAllEnvs();
  });

  /**
   * Inbox 60 (three pages of 25), Sent Items 3, Drafts 1, Archive 120 (pages of 50), Deleted
   * Items and Junk empty, a user folder, a sub-folder named "Inbox", a hidden folder.
   */
  function mailbox(g: GraphPeer): void {
    g.standardFolders();
    g.addFolder({ id: "f-proj", displayName: "Projects" });
    g.addFolder({ id: "f-sub-inbox", displayName: "Inbox", parentFolderId: "f-proj" });
    g.addFolder({ id: "f-hidden", displayName: "Conversation History", isHidden: true });
    for (let i = 0; i < 60; i++) g.addMessage("inbox");
    for (let i = 0; i < 3; i++) g.addMessage("sentitems", { isRead: true });
    g.addMessage("drafts", { isDraft: true });
    for (let i = 0; i < 120; i++) g.addMessage("archive", { isRead: true });
    g.addMessage("f-proj");
    g.addMessage("f-sub-inbox");
    g.addMessage("f-hidden");
  }

  const listings = (g: GraphPeer) => g.requests.filter((r) => /^\/me\/mailFolders\/[^/]+\/messages$/.test(r.path));
  const listedFolders = (g: GraphPeer) => [...new Set(listings(g).map((r) => r.path.split("/")[3]))];

  it.each<[string, "inbox" | "year" | "all" | undefined, string[], string | null]>([
    ["inbox (the default)", undefined, ["folder-inbox", "folder-sentitems", "folder-drafts"], null],
    ["year", "year", ["folder-inbox", "folder-sentitems", "folder-drafts", "folder-archive", "f-proj"], `receivedDateTime ge ${new Date(2025, 5, 15, 12).toISOString()}`],
    ["all", "all", ["folder-inbox", "folder-sentitems", "folder-drafts", "folder-archive", "f-proj"], null],
  ])("scope %s pages only its folders, with its filter on every listing", async (_name, scope, folders, filter) => {
    mailbox(graph());
    await graphInitialSync(ACCOUNT, 365, undefined, scope);
    expect(listedFolders(graph())).toEqual(folders);
    for (const r of listings(graph())) expect(r.query.get("$filter")).toBe(filter);
    expect(out.lines).toContain(`[graphSync] Initial sync for ${ACCOUNT} (scope=${scope ?? "inbox"})`);
  });

  it("pages the Inbox first with bodies, the rest without, pausing between pages, and plants the cursors", async () => {
    mailbox(graph());
    const phases: GraphSyncProgress[] = [];
    const result = await graphInitialSync(ACCOUNT, 365, (p) => phases.push({ ...p }), "all");

    const first = listings(graph());
    expect(first[0]?.path).toBe("/me/mailFolders/folder-inbox/messages");
    expect([first[0]?.query.get("$top"), first[0]?.query.get("$select")?.split(",").includes("body")]).toEqual(["25", true]);
    const archive = first.find((r) => r.path.includes("folder-archive") && !r.query.get("$skiptoken"));
    expect([archive?.query.get("$top"), archive?.query.get("$select")?.split(",").includes("body")]).toEqual(["50", false]);
    // Inbox pages 25+25+10, Archive 50+50+20: one pause before each third page.
    expect(pauses).toEqual([50, 50]);

    expect(phases).toEqual([
      { phase: "labels", current: 0, total: 0 },
      { phase: "labels", current: 8, total: 8 },
      { phase: "inbox_ready", current: 25, total: 60 },
      { phase: "messages", current: 50, total: 60 },
      { phase: "messages", current: 60, total: 60 },
      { phase: "done", current: 185, total: 185 },
    ]);

    const states = await getFolderSyncStates(ACCOUNT);
    expect(states.map((s) => [s.folderLabel, s.folderId, !!s.deltaLink?.includes("deltatoken")])).toEqual([
      ["ARCHIVE", "folder-archive", true],
      ["DRAFT", "folder-drafts", true],
      ["INBOX", "folder-inbox", true],
      ["SENT", "folder-sentitems", true],
      ["graph-f-proj", "f-proj", true],
    ]);
    const inboxState = states.find((s) => s.folderId === "folder-inbox");
    expect(result.deltaLink).toBe(inboxState?.deltaLink);
    expect((await rows<{ history_id: string }>("SELECT history_id FROM accounts WHERE id = $1", [ACCOUNT]))[0]?.history_id).toBe(result.deltaLink);

    // Empty folders and the second "Inbox" were neither paged nor given a row; the hidden one not even a label.
    expect(listedFolders(graph())).not.toContain("f-sub-inbox");
    expect(listedFolders(graph())).not.toContain("folder-junkemail");
    const labels = await rows<{ id: string; type: string; imap_special_use: string | null; imap_folder_path: string }>(
      "SELECT id, type, imap_special_use, imap_folder_path FROM labels WHERE account_id = $1 ORDER BY id",
      [ACCOUNT],
    );
    expect(labels.map((l) => [l.id, l.type, l.imap_special_use])).toEqual([
      ["ARCHIVE", "system", "\\Archive"],
      ["DRAFT", "system", "\\Drafts"],
      ["INBOX", "user", null],
      ["SENT", "system", "\\Sent"],
      ["SPAM", "system", "\\Junk"],
      ["TRASH", "system", "\\Trash"],
      ["graph-f-proj", "user", null],
    ]);
    expect((await storedThreads()).length).toBe(185);
    expect(out.lines).toContain("[graphSync] Initial sync complete: 185 messages across 8 folders");
    expect(out.lines).toContain("[graphSync] Archive done: 120 messages, deltaLink captured");
  });

  it("asks for a folder's cursor before its pages, so mail arriving meanwhile comes with the next delta", async () => {
    mailbox(graph());
    const g = graph();
    const order = () => g.requests.filter((r) => r.path.startsWith("/me/mailFolders/folder-inbox/messages")).map((r) => r.path.endsWith("delta") ? "delta" : "list");
    await graphInitialSync(ACCOUNT, 365);
    expect(order().indexOf("delta")).toBeLessThan(order().indexOf("list"));
  });

  it("records a folder that fails three times after waits of 30 s and 120 s, and goes on", async () => {
    mailbox(graph());
    graph().folder("f-proj")!.failure = { status: 500, body: { error: { code: "InternalServerError", message: "down" } } };
    graph().addFolder({ id: "f-later", displayName: "Later" });
    graph().addMessage("f-later");
    await graphInitialSync(ACCOUNT, 365, undefined, "all");
    expect(pauses.filter((p) => p > 50)).toEqual([30_000, 120_000]);
    const states = await getFolderSyncStates(ACCOUNT);
    const failed = states.find((s) => s.folderId === "f-proj");
    expect(failed).toMatchObject({ folderLabel: "graph-f-proj", deltaLink: null, retryCount: 1 });
    expect(failed?.lastErrorMessage).toMatch(/^Graph API error 500: /);
    expect(states.find((s) => s.folderId === "f-later")?.deltaLink).toMatch(/deltatoken/);
    expect(out.lines).toContain('[graphSync] Retrying "Projects" in 30000ms (attempt 2/3)');
    expect(out.lines).toContain('[graphSync] Initial sync completed with 1 failed folder(s) — startup healer will retry: Projects');
  });

  it("pages the other folders of a mailbox without an Inbox and answers no link", async () => {
    graph().addFolder({ id: "f-sent", displayName: "Skickade objekt" });
    graph().addMessage("f-sent");
    expect(await graphInitialSync(ACCOUNT, 365)).toEqual({ deltaLink: null });
    expect(listedFolders(graph())).toEqual(["f-sent"]);
    expect(out.lines).toContain("[graphSync] No INBOX folder found — proceeding with other folders only");
  });

  it("reports a folder whose cursor could not be seeded as MISSING and keeps its messages", async () => {
    mailbox(graph());
    graph().always(/^GET \/me\/mailFolders\/folder-sentitems\/messages\/delta$/, { status: 503, headers: { "retry-after": "0" } });
    await graphInitialSync(ACCOUNT, 365);
    expect(out.lines).toContain("[graphSync] Sent Items done: 3 messages, deltaLink MISSING");
    expect(out.lines.some((l) => l.startsWith('[graphSync] Failed to seed delta cursor for folder "Sent Items"'))).toBe(true);
    expect((await getFolderSyncStates(ACCOUNT)).map((s) => s.folderLabel)).toEqual(["DRAFT", "INBOX"]);
  });

  describe("storing a chunk", () => {
    const LABELS = new Map([
      ["folder-inbox", "INBOX"],
      ["folder-sentitems", "SENT"],
    ]);
    const record = (m: PeerMessage): GraphMessage => graph().graphRecord(m) as unknown as GraphMessage;
    const at = (minute: number) => new Date(Date.UTC(2026, 2, 1, 10, minute)).toISOString();
    const threadCount = async () => (await storedThreads()).length;
    const PDF = { id: "a1", name: "a.pdf", contentType: "application/pdf", size: 5, isInline: false };
    const LOGO = { id: "a2", name: "logo.png", contentType: "image/png", size: 3, isInline: true, contentId: "logo" };

    interface Case {
      name: string;
      /** The chunks to store, in order; the peer holds the standard folders. */
      chunks: (g: GraphPeer) => GraphMessage[][];
      initial?: boolean;
      /** Runs between the chunks, before the second one is stored. */
      between?: () => Promise<void>;
      check: (g: GraphPeer) => Promise<void>;
    }

    it.each<Case>([
      {
        name: "a conversation in Inbox and Sent Items is one thread with both labels",
        chunks: (g) => [
          [
            record(g.addMessage("sentitems", { conversationId: "c1", receivedDateTime: at(2), subject: "Re: Plan", isRead: true })),
            record(g.addMessage("inbox", { conversationId: "c1", receivedDateTime: at(1), subject: "Plan" })),
          ],
        ],
        check: async () => {
          expect(await storedThreads()).toMatchObject([{ id: "c1", subject: "Re: Plan", message_count: 2, is_read: 0 }]);
          expect(await threadLabels("c1")).toEqual(["INBOX", "SENT"]);
          expect(out.lines).toContain("[graphSync] Initial sync: skipping inline categorisation of 1 thread(s) — will categorise via delta/push");
        },
      },
      {
        name: "a later chunk keeps the subject and the body, replaces the snippet, counts distinct Message-IDs",
        chunks: (g) => {
          const fields = { conversationId: "c1", internetMessageId: "<same@x>", internetMessageHeaders: [] };
          const first = g.addMessage("inbox", { ...fields, id: "m-first", receivedDateTime: at(5), subject: "First", bodyPreview: "one", body: { contentType: "html", content: "<p>kept</p>" } });
          const older = g.addMessage("inbox", { ...fields, receivedDateTime: at(1), subject: "Older", bodyPreview: "zero" });
          return [[record(first)], [{ ...record(first), body: null, isRead: true, subject: "Changed", bodyPreview: "one, edited" }, record(older)]];
        },
        check: async () => {
          expect(await storedThreads()).toMatchObject([{ subject: "First", snippet: "one, edited", last_message_at: Date.parse(at(5)), message_count: 1, is_read: 0 }]);
          expect(await rows("SELECT body_html, body_cached, is_read FROM messages WHERE id = 'm-first'")).toEqual([{ body_html: "<p>kept</p>", body_cached: 1, is_read: 1 }]);
        },
      },
      {
        name: "the last message time is the larger of stored and new",
        chunks: (g) => [[record(g.addMessage("inbox", { conversationId: "c1", receivedDateTime: at(9) }))], [record(g.addMessage("inbox", { conversationId: "c1", receivedDateTime: at(3) }))]],
        check: async () => expect(await storedThreads()).toMatchObject([{ last_message_at: Date.parse(at(9)), message_count: 2 }]),
      },
      {
        name: "Teams traffic and the account's own meeting response are skipped, others' meeting mail is not",
        chunks: (g) => [
          [
            record(g.addMessage("inbox", { conversationId: "19:abc@thread.v2" })),
            record(g.addMessage("inbox", { from: { address: "x@thread.v2" } })),
            record(g.addMessage("inbox", { odataType: "#microsoft.graph.eventMessageResponse", from: { address: "me@contoso.example" } })),
            record(g.addMessage("inbox", { conversationId: "c-meeting", odataType: "#microsoft.graph.eventMessageRequest" })),
          ],
        ],
        check: async () => expect((await storedThreads()).map((t) => t.id)).toEqual(["c-meeting"]),
      },
      {
        name: "a message without a subject",
        chunks: (g) => [[record(g.addMessage("inbox", { conversationId: "c1", subject: null }))]],
        check: async () => expect(await storedThreads()).toMatchObject([{ subject: "(no subject)" }]),
      },
      {
        name: "attachment metadata is fetched one message at a time, for announced files and cid: references",
        chunks: (g) => {
          const announced = g.addMessage("inbox", { id: "m-pdf", hasAttachments: true, attachments: [PDF] });
          const inline = g.addMessage("inbox", { id: "m-logo", hasAttachments: false, attachments: [LOGO], body: { contentType: "html", content: '<img src="cid:logo">' } });
          g.answer(/attachments$/, { status: 200, delayMs: 100, body: { value: announced.attachments } });
          return [[record(announced), record(inline), record(g.addMessage("inbox"))]];
        },
        check: async (g) => {
          expect(g.timeline.filter((e) => e.line.endsWith("/attachments")).map((e) => e.event)).toEqual(["start", "end", "start", "end"]);
          expect(await rows("SELECT id, content_id, is_inline FROM attachments WHERE account_id = $1 ORDER BY id", [ACCOUNT])).toEqual([
            { id: "m-logo:a2", content_id: "logo", is_inline: 1 },
            { id: "m-pdf:a1", content_id: null, is_inline: 0 },
          ]);
          expect(await storedThreads()).toSatisfy((t: Array<{ has_attachments: number }>) => t.filter((x) => x.has_attachments === 1).length === 2);
        },
      },
      {
        name: "a snoozed thread gets SNOOZED instead of INBOX",
        chunks: (g) => {
          const m = record(g.addMessage("inbox", { conversationId: "c-snoozed" }));
          return [[m], [m]];
        },
        between: async () => void (await (await getDb()).execute("UPDATE threads SET is_snoozed = 1 WHERE id = 'c-snoozed'", [])),
        check: async () => expect(await threadLabels("c-snoozed")).toEqual(["SNOOZED"]),
      },
      {
        name: "a thread archived locally 60 s ago does not get INBOX back",
        chunks: (g) => [[record(g.addMessage("inbox", { conversationId: "c-archived" })), record(g.addMessage("sentitems", { conversationId: "c-archived" }))]],
        between: async () => {
          vi.useFakeTimers({ toFake: ["Date"], now: Date.now() - 60_000 });
          markRecentlyArchived(ACCOUNT, "c-archived");
          vi.useRealTimers();
        },
        check: async () => expect(await threadLabels("c-archived")).toEqual(["SENT"]),
      },
      {
        name: "outside the initial sync the new Inbox threads are categorised",
        chunks: (g) => [[record(g.addMessage("inbox", { conversationId: "c1" }))]],
        initial: false,
        check: async () => {
          expect(await threadCount()).toBe(1);
          expect(out.lines.filter((l) => l.includes("categoris") || l.includes("categoriz"))).toEqual([]);
        },
      },
    ])("$name", async ({ chunks, initial, between, check }) => {
      graph().standardFolders();
      const all = chunks(graph());
      if (between && all.length === 1) await between();
      for (const [i, chunk] of all.entries()) {
        if (between && all.length > 1 && i === 1) await between();
        await storeMessageChunk(ACCOUNT, chunk, LABELS, initial ?? true);
      }
      await check(graph());
    });
  });
});
