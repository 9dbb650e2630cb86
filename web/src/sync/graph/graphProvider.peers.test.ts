/**
 * The Microsoft 365 provider against the Graph peer through `dariv-hostd`: folders, name
 * resolution, moves and attachment reads that meet a moved message, drafts and the account.
 */
import { describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { graphErrorReply, type GraphPeer } from "../../testing/graphPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, rows, useGraphAccount } from "./__fixtures__/graphHarness";
import { GRAPH_FOLDER_SPECIAL_USE, GraphProvider } from "./graphProvider";
import { graphInitialSync } from "./graphSync";

const LONG_ID = "AAMkAGI2TG93AAA=" + "x".repeat(24);
const toBase64Url = (text: string) => Buffer.from(text, "utf8").toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const mime = (subject: string, body: string) => toBase64Url(`Subject: ${subject}\r\nMessage-ID: <${subject.replace(/\W/g, "")}@me>\r\nContent-Type: text/plain\r\n\r\n${body}`);

describe.skipIf(hostdMissing())("the Graph provider against the Graph peer", () => {
  const t = useGraphAccount();
  const provider = () => new GraphProvider(ACCOUNT);

  it("lists visible folders, keeps hidden ones in its cache, and knows system folders in both languages", async () => {
    const g = t.peer();
    g.addFolder({ id: "f-hidden", displayName: "Hidden stuff", isHidden: true });
    g.addFolder({ id: "f-inkorg", displayName: "Inkorgen" });
    g.addFolder({ id: "f-proj", displayName: "Projects" });
    g.addMessage("f-proj", { isRead: true });
    g.addMessage("f-proj");
    const p = provider();
    const folders = await p.listFolders();
    expect(folders.map((f) => f.id)).not.toContain("f-hidden");
    const byName = new Map(folders.map((f) => [f.name, f]));
    expect(byName.get("Inbox")).toMatchObject({ type: "system", specialUse: null, path: "Inbox", delimiter: "/" });
    expect(byName.get("Inkorgen")).toMatchObject({ type: "system", specialUse: null });
    expect(byName.get("Sent Items")).toMatchObject({ type: "system", specialUse: "\\Sent" });
    expect(byName.get("Projects")).toMatchObject({ type: "user", specialUse: null, messageCount: 2, unreadCount: 1 });
    g.requests.length = 0;
    expect(await p.resolveFolderId("Hidden stuff")).toBe("f-hidden");
    expect(g.requests).toEqual([]);
    expect(Object.keys(GRAPH_FOLDER_SPECIAL_USE)).toHaveLength(12);
  });

  it.each<[string, string, string]>([
    ["a user folder's label id of a long Graph id", `graph-${LONG_ID}`, LONG_ID],
    ["a special-use flag", "\\Trash", "deleteditems"],
    ["a display name", "Projects", "f-proj"],
    ["a well-known name", "inbox", "inbox"],
    ["a short name that matches nothing", "Nowhere", "Nowhere"],
    ["a short label id", "graph-f-proj", "f-proj"],
  ])("resolves %s", async (_name, folder, id) => {
    t.peer().addFolder({ id: "f-proj", displayName: "Projects" });
    expect(await provider().resolveFolderId(folder)).toBe(id);
  });

  describe("with a synced Inbox", () => {
    async function synced(g: GraphPeer): Promise<void> {
      for (const id of ["m1", "m2", "m3"]) g.addMessage("inbox", { id, conversationId: `c-${id}`, internetMessageId: `<${id}@x>`, internetMessageHeaders: [{ name: "Message-ID", value: `<${id}@x>` }] });
      await graphInitialSync(ACCOUNT, 365);
      g.requests.length = 0;
      t.out.lines.length = 0;
    }
    const inFolder = (g: GraphPeer, folder: string) => [...g.messages.values()].filter((m) => m.parentFolderId === folder).map((m) => m.internetMessageId).sort();

    it("archives three messages when the second moved on the server meanwhile", async () => {
      const g = t.peer();
      await synced(g);
      const moved = g.moveMessage("m2", "inbox");
      await provider().archive("ignored", ["m1", "m2", "m3"]);
      expect(inFolder(g, "folder-archive")).toEqual(["<m1@x>", "<m2@x>", "<m3@x>"]);
      expect(t.out.lines).toContain('[GraphProvider] archive: moving 3 message(s) to "archive"');
      expect(t.out.lines).toContain(`[GraphProvider] move: förlegat id återhämtat (m2 → ${moved.id.slice(-12)})`);
    });

    it("stops a bulk move at a message gone for good, leaving the later ones", async () => {
      const g = t.peer();
      await synced(g);
      g.removeMessage("m2");
      await expect(provider().trash("t", ["m1", "m2", "m3"])).rejects.toThrow(/404/);
      expect([inFolder(g, "folder-deleteditems"), inFolder(g, "folder-inbox")]).toEqual([["<m1@x>"], ["<m3@x>"]]);
    });

    it("marks read past a deleted message, logging the skip", async () => {
      const g = t.peer();
      await synced(g);
      g.removeMessage("m2");
      await provider().markRead("t", ["m1", "m2", "m3"], true);
      expect([g.messages.get("m1")?.isRead, g.messages.get("m3")?.isRead]).toEqual([true, true]);
      expect(t.out.lines).toContain("[GraphProvider] markRead: skipping 404 for m2");
    });

    it("answers a cached body from the store without a request, and reads Graph when the row holds none", async () => {
      const g = t.peer();
      await synced(g);
      const cached = await provider().fetchMessage("m1");
      expect(g.requests).toEqual([]);
      expect(cached).toMatchObject({ id: "m1", threadId: "c-m1", bodyHtml: g.messages.get("m1")?.body?.content, labelIds: [], attachments: [], hasAttachments: false });
      await (await getDb()).execute("UPDATE messages SET body_html = '', body_text = '' WHERE id = 'm2'", []);
      expect((await provider().fetchMessage("m2")).bodyHtml).toBe(g.messages.get("m2")?.body?.content);
      expect(g.seen("GET /me/messages/m2")).toHaveLength(1);
    });

    it("finds an attachment again by file name on the moved message and rewrites the rows", async () => {
      const g = t.peer();
      const files = [
        { id: "att-a", name: "a.pdf", contentType: "application/pdf", size: 3, isInline: false, contentBytes: "QUJD" },
        { id: "att-b", name: "b.txt", contentType: "text/plain", size: 1, isInline: false, contentBytes: "eA==" },
      ];
      g.addMessage("inbox", { id: "f1", conversationId: "c-f1", internetMessageId: "<f1@x>", internetMessageHeaders: [{ name: "Message-ID", value: "<f1@x>" }], attachments: files });
      await graphInitialSync(ACCOUNT, 365);
      const moved = g.moveMessage("f1", "archive");
      moved.attachments = files.map((f) => ({ ...f, id: `${f.id}-new` }));
      expect(await provider().fetchAttachment("f1", "att-a")).toEqual({ data: "QUJD", size: 3 });
      expect(await rows("SELECT id, message_id, gmail_attachment_id FROM attachments WHERE message_id = $1 ORDER BY id", [moved.id])).toEqual([
        { id: `${moved.id}:att-a-new`, message_id: moved.id, gmail_attachment_id: "att-a-new" },
        { id: `${moved.id}:att-b-new`, message_id: moved.id, gmail_attachment_id: "att-b-new" },
      ]);
      expect(t.out.lines).toContain("[GraphProvider] fetchAttachment recovered: att-a → att-a-new (filename=a.pdf)");
    });

    it("gives up an attachment read without a local row with the first error", async () => {
      const g = t.peer();
      await synced(g);
      g.moveMessage("m1", "archive");
      await expect(provider().fetchAttachment("m1", "nothing")).rejects.toThrow(/Graph API error 404/);
      expect(t.out.lines).toContain("[GraphProvider] fetchAttachment recovery: no local row found for nothing");
    });
  });

  it("keeps one server draft with the last content through create and two updates, then deletes it", async () => {
    const g = t.peer();
    const p = provider();
    const first = await p.createDraft(mime("One", "first body"));
    const second = await p.updateDraft(first.draftId, mime("Two", "second body"));
    const third = await p.updateDraft(second.draftId, mime("Three", "third body"));
    const drafts = [...g.messages.values()].filter((m) => m.parentFolderId === "folder-drafts");
    expect(drafts.map((d) => [d.id, d.subject, d.body?.content])).toEqual([[third.draftId, "Three", "third body"]]);
    expect(new Set([first.draftId, second.draftId, third.draftId]).size).toBe(3);
    await p.deleteDraft(third.draftId);
    expect(g.messages.size).toBe(0);
  });

  it("sends raw mail and answers a fresh id that is not Graph's", async () => {
    const g = t.peer();
    const sent = await provider().sendMessage(mime("Hello", "hi"));
    expect(sent.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(g.sent[0]?.mime).toContain("Subject: Hello");
    expect((await provider().sendMessage(mime("Hello", "hi"))).id).not.toBe(sent.id);
  });

  it("tests the connection and reads the profile; a revoked token answers the client's text", async () => {
    const g = t.peer();
    expect(await provider().testConnection()).toEqual({ success: true, message: "Connected as me@contoso.example" });
    expect(await provider().getProfile()).toEqual({ email: "me@contoso.example", name: "Me Myself" });
    g.always(/^GET \/me$/, graphErrorReply(401, "InvalidAuthenticationToken", "Access token has been revoked"));
    expect(await provider().testConnection()).toEqual({ success: false, message: "Graph API authentication failed (401)" });
  });

  it("says labels are not Graph's, without a request", async () => {
    const g = t.peer();
    await provider().addLabel("t", "x");
    await provider().removeLabel("t", "x");
    expect(g.requests).toEqual([]);
    expect(t.out.lines.filter((l) => l.startsWith("[GraphProvider]"))).toEqual(["[GraphProvider] addLabel: not supported (Graph has no labels)", "[GraphProvider] removeLabel: not supported (Graph has no labels)"]);
  });
});
