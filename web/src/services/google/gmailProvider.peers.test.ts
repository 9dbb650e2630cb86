/**
 * The Gmail provider against the Gmail peer: folders are labels, every action changes the whole
 * thread's labels on the server, and the account's client comes from the registry.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { freshGmailAccount, gmailErrorReply, useGmailPeer } from "../../testing/gmailPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { clearEmailProvidersForTests, getEmailProvider } from "../emailProviders";
import { clearGmailClientsForTests } from "./gmailClients";
import { GmailProvider } from "./gmailProvider";

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("the Gmail provider against the Gmail peer", () => {
  useDbPeer(migratedHostd);
  let refreshToken: string;

  beforeEach(async () => {
    ({ refreshToken } = await freshGmailAccount(gmail()));
  });
  afterEach(() => {
    vi.unstubAllEnvs();
    clearGmailClientsForTests();
    clearEmailProvidersForTests();
  });

  const provider = async () => {
    const p = await getEmailProvider("g1");
    expect(p).toBeInstanceOf(GmailProvider);
    return p;
  };

  it("creates Work/Receipts under Work and lists labels as folders", async () => {
    const p = await provider();
    const created = await p.createFolder("Receipts", "Work");
    expect(created).toEqual({ id: expect.stringMatching(/^Label_/), name: "Work/Receipts", path: "Work/Receipts", type: "user", specialUse: null, delimiter: "/", messageCount: 0, unreadCount: 0 });
    expect(JSON.parse(gmail().made("POST /labels")[0]?.body ?? "")).toEqual({ name: "Work/Receipts", labelListVisibility: "labelShow", messageListVisibility: "show" });

    gmail().addMessage({ labelIds: ["SENT"] });
    gmail().addMessage({ labelIds: ["INBOX", "UNREAD"] });
    const folders = await p.listFolders();
    const byId = new Map(folders.map((f) => [f.id, f]));
    expect(byId.get("SENT")).toMatchObject({ type: "system", specialUse: "\\Sent", messageCount: 1, unreadCount: 0 });
    expect(byId.get("INBOX")).toMatchObject({ type: "system", specialUse: null, messageCount: 1, unreadCount: 1 });
    expect(byId.get("SPAM")).toMatchObject({ specialUse: "\\Junk" });
    expect(byId.get(created.id)).toMatchObject({ type: "user", specialUse: null, path: "Work/Receipts" });

    await p.renameFolder(created.id, "Kvitton");
    expect(JSON.parse(gmail().made(`PATCH /labels/${created.id}`)[0]?.body ?? "")).toEqual({ name: "Kvitton" });
    await p.deleteFolder(created.id);
    expect(gmail().labels.has(created.id)).toBe(false);
  });

  it("gives absent counts as 0", async () => {
    gmail().answer("GET /labels", { status: 200, body: { labels: [{ id: "Label_1", name: "Bare", type: "user" }] } });
    expect(await (await provider()).listFolders()).toEqual([
      { id: "Label_1", name: "Bare", path: "Bare", type: "user", specialUse: null, delimiter: "/", messageCount: 0, unreadCount: 0 },
    ]);
  });

  it.each<[string, (p: Awaited<ReturnType<typeof provider>>) => Promise<void>, string[], string[], string[]]>([
    ["archive", (p) => p.archive("t", ["m-other"]), ["INBOX", "UNREAD"], [], ["INBOX"]],
    ["trash", (p) => p.trash("t", []), ["INBOX"], ["TRASH"], ["INBOX"]],
    ["mark read", (p) => p.markRead("t", [], true), ["INBOX", "UNREAD"], [], ["UNREAD"]],
    ["mark unread adds UNREAD", (p) => p.markRead("t", [], false), ["INBOX"], ["UNREAD"], []],
    ["star", (p) => p.star("t", [], true), ["INBOX"], ["STARRED"], []],
    ["unstar", (p) => p.star("t", [], false), ["INBOX", "STARRED"], [], ["STARRED"]],
    ["spam", (p) => p.spam("t", [], true), ["INBOX"], ["SPAM"], ["INBOX"]],
    ["not spam moves back to the inbox", (p) => p.spam("t", [], false), ["SPAM"], ["INBOX"], ["SPAM"]],
    ["move into a user label keeps INBOX", (p) => p.moveToFolder("t", [], "Label_5"), ["INBOX"], ["Label_5"], []],
    ["add a label", (p) => p.addLabel("t", "Label_5"), ["INBOX"], ["Label_5"], []],
    ["remove a label", (p) => p.removeLabel("t", "Label_5"), ["INBOX", "Label_5"], [], ["Label_5"]],
  ])("%s changes the whole thread", async (_name, act, before, add, remove) => {
    gmail().addMessage({ id: "m1", threadId: "t", labelIds: before });
    gmail().addMessage({ id: "m2", threadId: "t", labelIds: before });
    await act(await provider());
    const [call] = gmail().made("POST /threads/t/modify");
    const body = JSON.parse(call?.body ?? "{}") as Record<string, unknown>;
    expect(body).toEqual({ ...(add.length ? { addLabelIds: add } : {}), ...(remove.length ? { removeLabelIds: remove } : {}) });
    const expected = [...before.filter((l) => !remove.includes(l)), ...add.filter((l) => !before.includes(l))].sort();
    expect(gmail().threadLabels("t")).toEqual(expected);
    expect(gmail().messages.get("m2")?.labelIds.sort()).toEqual(expected);
  });

  it("deletes a thread for good", async () => {
    gmail().addMessage({ id: "m1", threadId: "t" });
    await (await provider()).permanentDelete("t", ["m1"]);
    expect(gmail().threadMessages("t")).toEqual([]);
  });

  it("answers the source with one character per byte, and attachments as the service sends them", async () => {
    const p = await provider();
    const message = gmail().addMessage({ text: "Grüße från Åre", attachments: [{ filename: "a.txt", mimeType: "text/plain", content: "hej ÅÄÖ" }] });
    const raw = await p.fetchRawMessage(message.id);
    expect(raw).toContain(Buffer.from("Grüße från Åre", "utf8").toString("latin1"));
    expect(raw).not.toContain("Grüße");

    const parsed = await p.fetchMessage(message.id);
    const [attachment] = parsed.attachments;
    expect(attachment).toMatchObject({ filename: "a.txt", size: Buffer.byteLength("hej ÅÄÖ") });
    const data = await p.fetchAttachment(message.id, attachment?.gmailAttachmentId ?? "");
    expect(data).toEqual({ data: Buffer.from("hej ÅÄÖ").toString("base64url"), size: Buffer.byteLength("hej ÅÄÖ") });
  });

  it("sends, drafts and deletes drafts through the client alone", async () => {
    const p = await provider();
    const raw = Buffer.from("From: me@gmail.test\r\nTo: x@example.test\r\nSubject: Hej\r\n\r\nText").toString("base64url");
    const sent = await p.sendMessage(raw, "t9");
    expect(gmail().messages.get(sent.id)).toMatchObject({ threadId: "t9", labelIds: ["SENT"] });
    const draft = await p.createDraft(raw);
    const updated = await p.updateDraft(draft.draftId, raw, "t9");
    expect(updated.draftId).toBe(draft.draftId);
    await p.deleteDraft(draft.draftId);
    expect(gmail().drafts.size).toBe(0);
    expect(gmail().requests.map((r) => r.line)).toEqual(["POST /messages/send", "POST /drafts", `PUT /drafts/${draft.draftId}`, `DELETE /drafts/${draft.draftId}`]);
  });

  it.each<[string, () => void, { success: boolean; message: string | RegExp }]>([
    ["a working account", () => undefined, { success: true, message: "Connected as me@gmail.test" }],
    [
      "a revoked refresh token",
      () => {
        gmail().auth.revoke(refreshToken);
        gmail().auth.expireAccessTokens();
      },
      { success: false, message: /^Token refresh failed: .*invalid_grant/ },
    ],
    ["a server error", () => gmail().answer("GET /profile", gmailErrorReply(500, "Backend Error")), { success: false, message: /^Gmail API error: 500 / }],
  ])("testConnection with %s", async (_name, arrange, expected) => {
    arrange();
    const result = await (await provider()).testConnection();
    expect(result.success).toBe(expected.success);
    expect(result.message).toMatch(expected.message);
  });

  it("reads three history pages from the same start id, skipping a message gone before it was read", async () => {
    const start = gmail().currentHistoryId;
    gmail().historyPageSize = 1;
    gmail().addMessage({ id: "a", threadId: "t1", text: "one" });
    gmail().addMessage({ id: "gone", threadId: "t2" });
    gmail().messages.delete("gone");
    gmail().addMessage({ id: "c", threadId: "t3", text: "three" });
    const p = await provider();
    const initial = await p.initialSync(0);
    expect(initial).toEqual({ messages: [], latestSyncToken: gmail().currentHistoryId });

    const result = await p.deltaSync(start);
    const history = gmail().made("GET /history");
    expect(history).toHaveLength(3);
    expect(history.map((r) => r.query.get("startHistoryId"))).toEqual([start, start, start]);
    expect(history.map((r) => r.query.get("pageToken"))).toEqual([null, "1", "2"]);
    expect(result.latestSyncToken).toBe(gmail().currentHistoryId);
    expect(result.messages.map((m) => [m.id, m.bodyText])).toEqual([["a", "one"], ["c", "three"]]);
  });

  it("lets other failures of a message read fail the delta", async () => {
    const start = gmail().currentHistoryId;
    gmail().addMessage({ id: "a", threadId: "t1" });
    gmail().answer("GET /messages/a", gmailErrorReply(500, "Backend Error"));
    await expect((await provider()).deltaSync(start)).rejects.toThrow(/^Gmail API error: 500 /);
  });
});
