/**
 * Single-message fetch, stale-id recovery and conversation back-fill against the Graph peer
 * through `dariv-hostd`.
 */
import { describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import type { GraphPeer } from "../../testing/graphPeer";
import { hostdMissing } from "../../testing/hostdBridge";
import { ACCOUNT, labelsOf, messageRows, rows, threadRows, useGraphAccount } from "./__fixtures__/graphHarness";
import { graphBackfillConversation, graphFetchMessageBody, isGraphNotFound, recoverStaleMessageId } from "./graphMessageFetch";
import { graphInitialSync } from "./graphSync";

const STYLED_MIME = [
  "Message-ID: <styled@x>",
  "MIME-Version: 1.0",
  'Content-Type: multipart/alternative; boundary="b1"',
  "",
  "--b1",
  "Content-Type: text/plain; charset=utf-8",
  "",
  "plain",
  "--b1",
  "Content-Type: text/html; charset=utf-8",
  "Content-Transfer-Encoding: quoted-printable",
  "",
  "<html><head><style>p { color: =23336699; } @import url(https://x.example/a.css);</style></head><body><p>Hi</p></body></html>",
  "--b1--",
  "",
].join("\r\n");

/** The Message-ID both ways Graph answers it: the field and the header. */
const mid = (id: string) => ({ internetMessageId: id, internetMessageHeaders: [{ name: "Message-ID", value: id }] });

describe("isGraphNotFound", () => {
  it.each<[string, unknown, boolean]>([
    ["the client's 404 with ErrorItemNotFound", new Error('Graph API error 404: {"error":{"code":"ErrorItemNotFound"}}'), true],
    ["ResourceNotFound in another case", new Error("Graph API POST error 404: resourcenotfound"), true],
    ["notFound as a bare text value", "404 notFound", true],
    ["404 that names no not-found code", new Error('Graph API error 404: {"error":{"code":"BadRequest"}}'), false],
    ["ErrorItemNotFound without 404", new Error("Graph API error 400: ErrorItemNotFound"), false],
    ["404 inside a longer number", new Error("Graph API error 4040: ErrorItemNotFound"), false],
    ["no value", null, false],
  ])("%s", (_name, error, expected) => expect(isGraphNotFound(error)).toBe(expected));
});

describe.skipIf(hostdMissing())("message fetch and recovery against the Graph peer", () => {
  const t = useGraphAccount();

  async function synced(g: GraphPeer): Promise<void> {
    g.addMessage("inbox", { id: "a1", conversationId: "c1", ...mid("<a1@x>") });
    g.addMessage("inbox", { id: "a2", conversationId: "c1", ...mid("<a2@x>") });
    g.addMessage("inbox", { id: "solo", conversationId: "c2", ...mid("<solo@x>") });
    await graphInitialSync(ACCOUNT, 365, undefined, "inbox");
    g.requests.length = 0;
    t.out.lines.length = 0;
  }

  interface Case {
    name: string;
    run: (g: GraphPeer) => Promise<void>;
  }

  it.each<Case>([
    {
      name: "a message whose id changed is stored under the new id in the same thread, the old row gone",
      run: async (g) => {
        const moved = g.moveMessage("a1", "inbox");
        const fetched = await graphFetchMessageBody(ACCOUNT, "a1");
        expect([fetched.id, fetched.threadId, fetched.labelIds]).toEqual([moved.id, "c1", ["INBOX", "UNREAD"]]);
        expect((await messageRows()).filter((m) => m.thread_id === "c1").map((m) => m.id).sort()).toEqual(["a2", moved.id].sort());
        expect((await threadRows()).find((r) => r.id === "c1")?.message_count).toBe(2);
        expect(t.out.lines).toContain(`[graphFetchMessageBody] recovered → ${moved.id.slice(-20)}`);
        expect(t.out.lines).toContain(`[graphSync] recoverStaleMessageId: a1 → ${moved.id.slice(-20)} (Message-ID matched)`);
      },
    },
    {
      name: "a message deleted on the server is deleted locally, with its emptied thread, and the fetch fails not-found",
      run: async (g) => {
        g.removeMessage("solo");
        const failure = await graphFetchMessageBody(ACCOUNT, "solo").catch((e: unknown) => e);
        expect(isGraphNotFound(failure)).toBe(true);
        expect((await threadRows()).map((r) => r.id)).toEqual(["c1"]);
        expect(t.out.lines).toContain('[graphSync] recoverStaleMessageId: no convo match for header "<solo@x>" — message gone');
      },
    },
    {
      name: "a stored row without Message-ID gets no new id and the fetch fails",
      run: async (g) => {
        g.moveMessage("solo", "archive");
        await (await getDb()).execute("UPDATE messages SET message_id_header = NULL WHERE id = 'solo'", []);
        await expect(graphFetchMessageBody(ACCOUNT, "solo")).rejects.toThrow(/Graph API error 404/);
        expect(await recoverStaleMessageId(ACCOUNT, "solo")).toBeNull();
        expect(t.out.lines).toContain("[graphSync] recoverStaleMessageId: solo not found locally or has no Message-ID header");
        expect((await messageRows()).map((m) => m.id)).toContain("solo");
      },
    },
    {
      name: "an id that still resolves is answered as it is",
      run: async () => expect(await recoverStaleMessageId(ACCOUNT, "a2")).toBe("a2"),
    },
    {
      name: "an empty body is stored as empty texts; a message in a hidden folder is labelled INBOX",
      run: async (g) => {
        g.addFolder({ id: "f-hidden", displayName: "Hidden", isHidden: true });
        g.addMessage("f-hidden", { id: "h1", conversationId: "c1", body: null });
        const fetched = await graphFetchMessageBody(ACCOUNT, "h1");
        expect(fetched.labelIds).toEqual(["INBOX", "UNREAD"]);
        expect(await rows("SELECT body_html, body_text FROM messages WHERE id = 'h1'")).toEqual([{ body_html: "", body_text: "" }]);
      },
    },
    {
      name: "the style sheet of the MIME source goes in front of an HTML body without attachments, and only there",
      run: async (g) => {
        g.addMessage("inbox", { id: "styled", conversationId: "c3", mime: STYLED_MIME, body: { contentType: "html", content: "<p>Hi</p>" } });
        g.addMessage("inbox", { id: "filed", conversationId: "c3", mime: STYLED_MIME, attachments: [{ id: "x1", name: "a.pdf", contentType: "application/pdf", size: 1, isInline: false }] });
        const styled = await graphFetchMessageBody(ACCOUNT, "styled");
        const block = "<style>.v2-mail-body p { color: #336699 }</style>";
        expect(styled.bodyHtml).toBe(`${block}<p>Hi</p>`);
        expect((await rows<{ body_html: string }>("SELECT body_html FROM messages WHERE id = 'styled'"))[0]?.body_html).toBe(styled.bodyHtml);
        expect(t.out.lines).toContain(`[graphFetchMessageBody] Injected ${block.length} chars of MIME styles`);
        await graphFetchMessageBody(ACCOUNT, "filed");
        expect(g.seen(/\/\$value$/).map((r) => r.path)).toEqual(["/me/messages/styled/$value"]);
      },
    },
    {
      name: "a failing MIME fetch leaves the body as it was",
      run: async (g) => {
        g.answer("GET /me/messages/a2/$value", { status: 500 });
        expect((await graphFetchMessageBody(ACCOUNT, "a2")).bodyHtml).toBe(g.messages.get("a2")?.body?.content);
        expect(t.out.lines.some((l) => l.startsWith("[graphFetchMessageBody] MIME style extraction failed:"))).toBe(true);
      },
    },
    {
      name: "a conversation whose Inbox and Sent copies share a Message-ID gets one of them inserted",
      run: async (g) => {
        g.addMessage("sentitems", { id: "s1", conversationId: "c1", ...mid("<reply@x>") });
        g.addMessage("inbox", { id: "s1-copy", conversationId: "c1", ...mid("<reply@x>") });
        g.addMessage("sentitems", { id: "dup-a1", conversationId: "c1", ...mid("<a1@x>") });
        expect(await graphBackfillConversation(ACCOUNT, "c1")).toBe(1);
        expect((await messageRows()).filter((m) => m.thread_id === "c1")).toHaveLength(3);
        expect(await rows("SELECT id FROM messages WHERE message_id_header = '<reply@x>'")).toHaveLength(1);
        expect(await labelsOf("c1")).toEqual(["INBOX"]);
        expect((await threadRows()).find((r) => r.id === "c1")?.message_count).toBe(3);
        expect(debugLog.snapshot().at(-1)).toMatchObject({ kind: "action", label: "Graph conversation search", data: { conversationId: "c1", graphReturned: 5 } });
      },
    },
    {
      name: "a reply filed in a thread of its own is moved in and not counted; a stray copy is moved in and counted",
      run: async (g) => {
        const db = await getDb();
        await db.execute("UPDATE messages SET thread_id = 'elsewhere' WHERE id = 'a2'", []);
        await db.execute(
          "INSERT INTO messages (id, account_id, thread_id, date, is_read, is_starred, body_cached, in_reply_to_header) VALUES ('reply', $1, 'own', 1, 1, 0, 0, '<a1@x>')",
          [ACCOUNT],
        );
        void g;
        expect(await graphBackfillConversation(ACCOUNT, "c1")).toBe(1);
        expect((await messageRows()).filter((m) => m.thread_id === "c1").map((m) => m.id).sort()).toEqual(["a1", "a2", "reply"]);
        expect(debugLog.snapshot().slice(-2).map((e) => e.label)).toEqual(["Merged referencing messages into thread", "Re-threaded sent copies"]);
      },
    },
    {
      name: "a conversation that cannot be listed fails after its diagnostic entry",
      run: async (g) => {
        g.answer(/^GET \/me\/messages$/, { status: 400, body: { error: { code: "BadRequest", message: "no" } } });
        await expect(graphBackfillConversation(ACCOUNT, "c1")).rejects.toThrow(/Graph API error 400/);
        expect(debugLog.snapshot().at(-1)).toMatchObject({ kind: "error", label: "Graph listConversationMessages failed" });
      },
    },
  ])("$name", async ({ run }) => {
    await synced(t.peer());
    await run(t.peer());
  });
});
