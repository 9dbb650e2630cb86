/**
 * The Graph client against the Graph peer through `dariv-hostd`: the host's HTTP fetch makes the
 * requests, the account row and its token come from the host's SQLite.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { graphErrorReply, tokenFor, useGraphPeer, useGraphRoots, type PeerReply } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import {
  base64UrlToBase64,
  FOLDER_SELECT,
  GraphClient,
  MESSAGE_LIST_SELECT,
  MESSAGE_SELECT,
  readLimiterForTests,
  setGraphClockForTests,
  setGraphTimeLimitsForTests,
} from "./graphClient";

const graph = useGraphPeer();

describe.skipIf(hostdMissing())("the Graph client against the Graph peer", () => {
  const db = useDbPeer(migratedHostd);
  const out = captureConsole();
  let waits: number[];

  beforeEach(async () => {
    graph().reset();
    graph().standardFolders();
    useGraphRoots(graph());
    waits = [];
    setGraphClockForTests({ sleep: async (ms) => void waits.push(ms) });
    for (const id of ["a1", "a2"]) {
      await insertAccount({ id, email: `${id}@contoso.example`, provider: "office365_api", accessToken: tokenFor(id) });
    }
  });
  afterEach(() => {
    setGraphClockForTests();
    setGraphTimeLimitsForTests();
    vi.unstubAllEnvs();
  });

  const client = (id = "a1") => new GraphClient(id);
  const hostFetches = () => db().bridge.calls.filter((c) => c.name === "plugin:http|fetch").length;
  const throttled = (status: number, retryAfter?: string): PeerReply => ({
    ...graphErrorReply(status, "TooManyRequests", "Slow down"),
    ...(retryAfter === undefined ? {} : { headers: { "retry-after": retryAfter } }),
  });
  const PROFILE = "GET /me";

  it.each<{ name: string; replies: PeerReply[]; waits: number[]; outcome: string; warnings: string[] }>([
    {
      name: "429 three times, then 200",
      replies: [throttled(429), throttled(429), throttled(429)],
      waits: [1000, 2000, 4000],
      outcome: "ok",
      warnings: ["429 — retrying in 1000ms (attempt 1)", "429 — retrying in 2000ms (attempt 2)", "429 — retrying in 4000ms (attempt 3)"],
    },
    {
      name: "a fourth 429",
      replies: [throttled(429), throttled(429), throttled(429), throttled(429)],
      waits: [1000, 2000, 4000],
      outcome: "Graph API throttled after 3 retries: 429",
      warnings: ["429 — retrying in 1000ms (attempt 1)", "429 — retrying in 2000ms (attempt 2)", "429 — retrying in 4000ms (attempt 3)"],
    },
    { name: "Retry-After 7", replies: [throttled(503, "7")], waits: [7000], outcome: "ok", warnings: ["503 — retrying in 7000ms (attempt 1)"] },
    { name: "Retry-After not a number", replies: [throttled(429, "soon")], waits: [0], outcome: "ok", warnings: ["429 — retrying in 0ms (attempt 1)"] },
    { name: "GET 504 is retried", replies: [throttled(504)], waits: [1000], outcome: "ok", warnings: ["504 — retrying in 1000ms (attempt 1)"] },
    { name: "401 then 200", replies: [{ status: 401, body: "" }], waits: [], outcome: "ok", warnings: ["401 — refreshing token and retrying"] },
    {
      name: "401 twice",
      replies: [{ status: 401 }, { status: 401 }],
      waits: [],
      outcome: "Graph API authentication failed (401)",
      warnings: ["401 — refreshing token and retrying"],
    },
    {
      name: "401 after a throttled attempt",
      replies: [throttled(429), { status: 401 }],
      waits: [1000],
      outcome: "Graph API authentication failed (401)",
      warnings: ["429 — retrying in 1000ms (attempt 1)"],
    },
    {
      name: "a 404 of a read",
      replies: [graphErrorReply(404, "ErrorItemNotFound", "x".repeat(700))],
      waits: [],
      outcome: `Graph API error 404: ${JSON.stringify({ error: { code: "ErrorItemNotFound", message: "x".repeat(700) } }).slice(0, 500)}`,
      warnings: [],
    },
  ])("a read answered $name", async ({ replies, waits: expectedWaits, outcome, warnings }) => {
    graph().answer(PROFILE, ...replies);
    const result = await client()
      .getProfile()
      .then((p) => (p.mail === "me@contoso.example" ? "ok" : JSON.stringify(p)))
      .catch((e: Error) => e.message);
    expect(result).toBe(outcome);
    expect(waits).toEqual(expectedWaits);
    expect(out.lines.filter((l) => l.startsWith("[graphClient]"))).toEqual(warnings.map((w) => `[graphClient] ${w}`));
    // A failure is the last queued reply; a success the peer's own answer after them.
    expect(graph().seen(PROFILE)).toHaveLength(outcome === "ok" ? replies.length + 1 : replies.length);
  });

  it.each<{ name: string; run: (c: GraphClient) => Promise<unknown>; replies: PeerReply[]; outcome: unknown; requests: number }>([
    {
      name: "POST 504 fails at once with the body start",
      run: (c) => c.post("/me/messages", { subject: "s" }),
      replies: [{ status: 504, body: "g".repeat(600) }],
      outcome: `Graph API POST error 504: ${"g".repeat(500)}`,
      requests: 1,
    },
    { name: "POST 401 is not retried", run: (c) => c.post("/me/messages", {}), replies: [{ status: 401, body: "no" }], outcome: "Graph API POST error 401: no", requests: 1 },
    {
      name: "POST 429 four times",
      run: (c) => c.post("/me/messages", {}),
      replies: [throttled(429), throttled(429), throttled(503), throttled(429)],
      outcome: "Graph API throttled after 3 retries",
      requests: 4,
    },
    { name: "POST with an empty answer", run: (c) => c.post("/me/messages/m/send"), replies: [{ status: 202, body: "" }], outcome: {}, requests: 1 },
    { name: "PATCH 204", run: (c) => c.patch("/me/messages/m", { isRead: true }), replies: [{ status: 204 }], outcome: {}, requests: 1 },
    { name: "PATCH 400", run: (c) => c.patch("/me/messages/m", {}), replies: [{ status: 400, body: "bad" }], outcome: "Graph API PATCH error 400: bad", requests: 1 },
    { name: "DELETE 404 succeeds", run: (c) => c.deleteMessage("gone"), replies: [], outcome: undefined, requests: 1 },
    { name: "DELETE 403", run: (c) => c.del("/me/messages/x"), replies: [{ status: 403, body: "AccessDenied" }], outcome: "Graph API DELETE error 403: AccessDenied", requests: 1 },
    { name: "a MIME read failing", run: (c) => c.getMessageMime("gone"), replies: [], outcome: "Graph MIME fetch 404", requests: 1 },
  ])("$name", async ({ run, replies, outcome, requests }) => {
    graph().answer(() => true, ...replies);
    const result = await run(client()).catch((e: Error) => e.message);
    expect(result).toEqual(outcome);
    expect(graph().requests).toHaveLength(requests);
  });

  it("sends the bearer, JSON and Prefer headers, and the caller's besides (the caller's win)", async () => {
    await client().get("/me", 0, { ConsistencyLevel: "eventual", Prefer: "odata.maxpagesize=5" });
    await client().post("/me/messages", { subject: "x" });
    const [read, write] = graph().requests;
    expect(read?.headers).toMatchObject({
      authorization: `Bearer ${tokenFor("a1")}`,
      "content-type": "application/json",
      prefer: "odata.maxpagesize=5",
      consistencylevel: "eventual",
    });
    await client().get("/me");
    expect(graph().requests[2]?.headers["prefer"]).toBe('outlook.body-content-type="html"');
    expect(write?.headers).toMatchObject({ authorization: `Bearer ${tokenFor("a1")}`, "content-type": "application/json" });
    expect(write?.headers["prefer"]).toBeUndefined();
    expect(read?.account).toBe("a1");
  });

  it("fails for an account without a row, sending nothing", async () => {
    await expect(client("nobody").getProfile()).rejects.toThrow("Account nobody not found");
    expect(graph().requests).toEqual([]);
  });

  it("lets a third read start only after one of two ended, retries included, across two accounts", async () => {
    // Answers slow enough that the first two reads overlap even on a loaded machine.
    graph().answer("GET /me", { ...throttled(429), delayMs: 600 }, { status: 200, body: { mail: "slow" }, delayMs: 600 });
    graph().answer("GET /me/mailboxSettings", { status: 200, body: {}, delayMs: 900 });
    const reads = [client("a1").getProfile(), client("a2").getMailboxSettings(), client("a2").get("/me/mailFolders/inbox")];
    await Promise.all(reads);
    const events = graph().timeline.map((e) => `${e.event} ${e.line}`);
    const third = events.indexOf("start GET /me/mailFolders/inbox");
    expect(events.slice(0, third).filter((e) => e.startsWith("end")).length).toBeGreaterThanOrEqual(1);
    // The throttled read kept its slot: its retry started while the third still waited or ran
    // alongside the other one, never as a third in flight.
    let inFlight = 0;
    let most = 0;
    for (const e of events) {
      inFlight += e.startsWith("start") ? 1 : -1;
      most = Math.max(most, inFlight);
    }
    expect(most).toBe(2);
    expect(readLimiterForTests()).toEqual({ inFlight: 0, waiting: 0 });
  });

  it("ends a request that hangs with a time limit, freeing its slot", async () => {
    setGraphTimeLimitsForTests({ request: 300, mimeSend: 300 });
    graph().answer("GET /me", { status: 200, silent: true }, { status: 200, silent: true });
    const hung = await Promise.all([client().getProfile(), client().getProfile()].map((p) => p.catch((e: Error) => e.message)));
    expect(hung).toEqual(["Graph request timed out after 1s", "Graph request timed out after 1s"]);
    expect(readLimiterForTests()).toEqual({ inFlight: 0, waiting: 0 });
    // The usual limit for the call that shows the slot is free: on a loaded machine an answered
    // request can take longer than the short limit the hung ones were given.
    setGraphTimeLimitsForTests();
    expect((await client().getProfile()).mail).toBe("me@contoso.example");
  });

  it.each([
    ["a next-page link", "http://evil.example/v1.0/me/messages?$skiptoken=1"],
    ["a delta link", "https://graph.example.net/v1.0/me/mailFolders('x')/messages/delta?$deltatoken=1"],
  ])("refuses %s of another origin before sending anything", async (_name, link) => {
    const before = hostFetches();
    await expect(client().get(link)).rejects.toThrow(`Refusing to send a Graph request to ${new URL(link).origin}`);
    await expect(client().deltaMessages("x", link)).rejects.toThrow("Refusing to send a Graph request to");
    expect(hostFetches()).toBe(before);
  });

  it("walks the folders: top level, well-known extras, children breadth first, each once, hidden ones included", async () => {
    const g = graph();
    g.reset();
    g.addFolder({ id: "f-inbox", displayName: "Inbox", wellKnownName: "inbox" });
    g.addFolder({ id: "f-sent", displayName: "Sent Items", wellKnownName: "sentitems" });
    g.addFolder({ id: "f-hidden", displayName: "Sync Issues", isHidden: true });
    g.addFolder({ id: "f-drafts", displayName: "Drafts", wellKnownName: "drafts", parentFolderId: "elsewhere" });
    g.addFolder({ id: "f-projects", displayName: "Projects" });
    g.addFolder({ id: "f-a", displayName: "A", parentFolderId: "f-projects" });
    g.addFolder({ id: "f-b", displayName: "B", parentFolderId: "f-inbox" });
    g.addFolder({ id: "f-shared", displayName: "Shared", parentFolderId: "f-a", alsoUnder: ["f-b"] });
    g.maxPageSize = 2;
    const folders = await client().listMailFolders();
    expect(folders.map((f) => [f.id, f.wellKnownName ?? null])).toEqual([
      ["f-inbox", "inbox"],
      ["f-sent", "sentitems"],
      ["f-hidden", null],
      ["f-projects", null],
      ["f-drafts", "drafts"],
      ["f-b", null],
      ["f-a", null],
      ["f-shared", null],
    ]);
    expect(folders.find((f) => f.id === "f-hidden")?.isHidden).toBe(true);
    expect(out.lines.filter((l) => l.includes("Failed"))).toEqual([]);
    expect(g.seen("GET /me/mailFolders").length).toBeGreaterThan(1);
    for (const r of g.seen(/mailFolders/)) expect(r.query.get("$select")).toBe(FOLDER_SELECT);
    expect(g.seen(/^GET \/me\/mailFolders\/(archive|deleteditems|junkemail)$/)).toHaveLength(3);
  });

  it("keeps the children read before one parent failed and goes on with the next", async () => {
    graph().addFolder({ id: "p1", displayName: "P1" });
    graph().addFolder({ id: "p2", displayName: "P2" });
    graph().addFolder({ id: "c2", displayName: "C2", parentFolderId: "p2" });
    graph().addFolder({ id: "c1", displayName: "C1", parentFolderId: "p1" });
    graph().answer("GET /me/mailFolders/p1/childFolders", { status: 500, body: "down" });
    const ids = (await client().listMailFolders()).map((f) => f.id);
    expect(ids).toContain("c2");
    expect(ids).not.toContain("c1");
    expect(out.lines.some((l) => l.startsWith("[graphClient] Failed to fetch children of p1:"))).toBe(true);
  });

  it("asks for a conversation with its quote doubled and eventual consistency, all pages", async () => {
    for (let i = 0; i < 60; i++) graph().addMessage("inbox", { conversationId: "it's-a-conv" });
    graph().addMessage("inbox", { conversationId: "other" });
    const found = await client().listConversationMessages("it's-a-conv");
    expect(found).toHaveLength(60);
    const [first, second] = graph().seen("GET /me/messages");
    expect(first?.query.get("$filter")).toBe("conversationId eq 'it''s-a-conv'");
    expect(first?.query.get("$select")).toBe(MESSAGE_SELECT);
    expect([first?.query.get("$top"), first?.query.get("$count")]).toEqual(["50", "true"]);
    expect([first?.headers["consistencylevel"], second?.headers["consistencylevel"]]).toEqual(["eventual", "eventual"]);
  });

  it("pages a folder and its delta, remembering the last delta link; lists one page with the list fields", async () => {
    for (let i = 0; i < 120; i++) graph().addMessage("inbox");
    const pages: number[] = [];
    const all = await client().listAllMessages("folder-inbox", { onPage: (items, total) => pages.push(items.length, total) });
    expect(all).toHaveLength(120);
    expect(pages).toEqual([50, 50, 50, 100, 20, 120]);
    const delta = await client().deltaMessages("folder-inbox");
    expect(delta.value).toHaveLength(120);
    expect(delta["@odata.deltaLink"]).toMatch(/deltatoken/);
    graph().addMessage("inbox", { subject: "new" });
    const next = await client().deltaMessages("folder-inbox", delta["@odata.deltaLink"]);
    expect(next.value.map((m) => m.subject)).toEqual(["new"]);
    const page = await client().listMessages("folder-inbox", { top: 10, skip: 5, filter: "receivedDateTime ge 2020-01-01T00:00:00.000Z" });
    expect(page.value).toHaveLength(10);
    const listed = graph().seen("GET /me/mailFolders/folder-inbox/messages").at(-1);
    expect(listed?.url).toBe(
      `/me/mailFolders/folder-inbox/messages?$select=${MESSAGE_LIST_SELECT}` +
        "&$expand=attachments($select=id,name,contentType,size,isInline,microsoft.graph.fileAttachment/contentId)" +
        `&$top=10&$orderby=receivedDateTime%20desc&$skip=5&$filter=${encodeURIComponent("receivedDateTime ge 2020-01-01T00:00:00.000Z")}`,
    );
  });

  it("follows a folder's delta: a move shows as removed from the old folder and new in the other; an expired cursor is 410", async () => {
    const kept = graph().addMessage("inbox");
    const moving = graph().addMessage("inbox");
    const inbox = await client().deltaMessages("folder-inbox");
    const archive = await client().deltaMessages("folder-archive");
    const moved = graph().moveMessage(moving.id, "archive");
    graph().updateMessage(kept.id, { isRead: true });
    const inboxNext = await client().deltaMessages("folder-inbox", inbox["@odata.deltaLink"]);
    expect(inboxNext.value.map((m) => [m.id, m["@removed"] ?? m.isRead])).toEqual([
      [moving.id, { reason: "deleted" }],
      [kept.id, true],
    ]);
    const archiveNext = await client().deltaMessages("folder-archive", archive["@odata.deltaLink"]);
    expect(archiveNext.value.map((m) => m.id)).toEqual([moved.id]);
    graph().expireDeltaTokens("folder-inbox");
    await expect(client().deltaMessages("folder-inbox", inboxNext["@odata.deltaLink"])).rejects.toThrow(/^Graph API error 410: .*SyncStateNotFound/);
  });

  it("reads a message's MIME source through the host", async () => {
    const m = graph().addMessage("inbox", { mime: "Subject: raw\r\n\r\nbody\r\n" });
    const before = hostFetches();
    expect(await client().getMessageMime(m.id)).toBe("Subject: raw\r\n\r\nbody\r\n");
    expect(hostFetches() - before).toBe(1);
    expect(graph().requests[0]?.headers["prefer"]).toBeUndefined();
  });

  it.each([
    ["60,001 characters go through the web view's fetch", 60_001, 0],
    ["60,000 characters go through the host's", 60_000, 1],
  ])("a MIME send of %s", async (_name, length, viaHost) => {
    // Base64url with the characters that differ from standard base64 and a length that needs padding.
    const raw = Buffer.from("Subject: hi\r\n\r\n" + "x".repeat(length)).toString("base64url").slice(0, length);
    const body = base64UrlToBase64(raw);
    expect(body.length % 4).toBe(0);
    const before = hostFetches();
    graph().answer("POST /me/sendMail", { status: 202 });
    await client().sendMimeMessage(raw);
    expect(hostFetches() - before).toBe(viaHost);
    const [sent] = graph().seen("POST /me/sendMail");
    expect(sent?.headers["content-type"]).toBe("text/plain");
    expect(sent?.body).toBe(body);
  });

  it.each([
    ["ab-_", "ab+/"],
    ["abcde", "abcde==="],
    ["abcdef", "abcdef=="],
    ["abcdefg", "abcdefg="],
  ])("base64url %s is standard %s", (raw, standard) => {
    expect(base64UrlToBase64(raw)).toBe(standard);
  });

  it("a failing MIME send names the status and the body start", async () => {
    graph().answer("POST /me/sendMail", { status: 400, body: "y".repeat(600) });
    await expect(client().sendMimeMessage("QUJD")).rejects.toThrow(`Graph sendMail error 400: ${"y".repeat(500)}`);
  });

  it.each<[string, PeerReply, { status: string; detail: string }]>([
    ["202 empty", { status: 202, body: "" }, { status: "ok-202", detail: "(empty response)" }],
    ["403", { status: 403, body: "z".repeat(1200) }, { status: "error-403", detail: "z".repeat(1000) }],
  ])("a recall answered %s", async (_name, reply, expected) => {
    graph().answer(/recall$/, reply);
    expect(await client().recallMessage("sent-1")).toEqual(expected);
    const [r] = graph().seen(/recall$/);
    expect([r?.version, r?.path, r?.body]).toEqual(["beta", "/me/mailFolders/sentitems/messages/sent-1/recall", "{}"]);
  });

  it("URL-encodes every id it puts into a path and escapes the search phrase", async () => {
    const m = graph().addMessage("inbox", { subject: 'say "hi"' });
    graph().messages.delete(m.id);
    const odd = "AAMk/a+b=";
    graph().messages.set(odd, { ...m, id: odd });
    expect((await client().getMessage(odd)).id).toBe(odd);
    await client().markAsRead(odd, true);
    expect(graph().messages.get(odd)?.isRead).toBe(true);
    expect(graph().requests.map((r) => r.url.split("?")[0])).toEqual([`/me/messages/${encodeURIComponent(odd)}`, `/me/messages/${encodeURIComponent(odd)}`]);
    await client().searchMessages('a\\b "c"');
    expect(graph().seen("GET /me/messages").at(-1)?.query.get("$search")).toBe('"a\\\\b \\"c\\""');
  });

  it("reads flags of many messages, keeping the ones that answered, in input order", async () => {
    const a = graph().addMessage("inbox", { isRead: true, flagged: true });
    const b = graph().addMessage("inbox");
    expect(await client().fetchMessageFlags([])).toEqual([]);
    expect(await client().fetchMessageFlags([a.id, "gone", b.id])).toEqual([
      { id: a.id, isRead: true, isStarred: true, parentFolderId: "folder-inbox" },
      { id: b.id, isRead: false, isStarred: false, parentFolderId: "folder-inbox" },
    ]);
  });

  it("creates, renames and deletes folders, moves a message to a new id, and defers a send", async () => {
    const c = client();
    const top = await c.createMailFolder("Projects");
    const child = await c.createMailFolder("2026", top.id);
    expect(graph().folders.get(child.id)?.parentFolderId).toBe(top.id);
    expect(JSON.parse(graph().seen(`POST /me/mailFolders/${top.id}/childFolders`)[0]?.body ?? "")).toEqual({ displayName: "2026", isHidden: false });
    await c.renameMailFolder(child.id, "2027");
    expect(graph().folders.get(child.id)?.displayName).toBe("2027");
    await c.deleteMailFolder(child.id);
    await c.deleteMailFolder(child.id);
    const m = graph().addMessage("inbox");
    const moved = await c.moveMessage(m.id, "archive");
    expect(moved.id).not.toBe(m.id);
    expect(moved.parentFolderId).toBe("folder-archive");

    const draft = await c.createDeferredMessage({
      subject: "Later",
      body: { contentType: "HTML", content: "<p>x</p>" },
      toRecipients: [{ emailAddress: { address: "to@example.org" } }],
      deferredSendTime: "2030-01-01T08:00:00Z",
    });
    await c.addFileAttachment(draft.id, { name: "a.txt", contentType: "text/plain", contentBytes: "YQ==" });
    await c.sendDraft(draft.id);
    expect(graph().deferred.map((d) => [d.subject, d.attachments.length, d.singleValueExtendedProperties])).toEqual([
      ["Later", 1, [{ id: "SystemTime 0x3FEF", value: "2030-01-01T08:00:00Z" }]],
    ]);
    const created = JSON.parse(graph().seen("POST /me/messages")[0]?.body ?? "") as Record<string, unknown>;
    expect([created["ccRecipients"], created["bccRecipients"]]).toEqual([[], []]);
  });
});
