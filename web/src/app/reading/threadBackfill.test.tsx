/**
 * The backfill of Microsoft 365 threads. Graph has no test peer, so its three calls are scripted
 * stand-ins that write what the real ones would; the database is a real SQLite file.
 */
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { graphBackfillConversation, graphFetchMessageBody } from "../../sync/graph/graphMessageFetch";
import { advance, drive, sql, until } from "../../testing/threadListSeed";
import type { ThreadMessage } from "./threadMessages";
import { ACCOUNT, MIN, T0, open, seedAccount, seedAttachment, seedMessages, seedThread, useBackfillCases } from "../../testing/threadSeed";

const listMeta = vi.hoisted(() => vi.fn());
vi.mock("../../sync/graph/graphMessageFetch", () => ({ graphBackfillConversation: vi.fn(), graphFetchMessageBody: vi.fn() }));
vi.mock("../../services/graph/graphClient", () => ({
  GraphClient: class {
    constructor(readonly accountId: string) {}
    listMessageAttachmentsMeta(messageId: string): Promise<unknown> {
      return listMeta(this.accountId, messageId) as Promise<unknown>;
    }
  },
}));
vi.mock("../../core/photoCache", () => ({ markPhotoFetchBusy: vi.fn() }));

const host = useSqliteHost({ migrated: true });
captureConsole();

useBackfillCases();
beforeEach(async () => {
  listMeta.mockReset().mockResolvedValue([]);
  await seedAccount("office365_api");
});

const entries = (label: string) => debugLog.snapshot().filter((e) => e.label === label);
const done = () => entries("Thread refreshed (phase2)").length > 0;

async function query<T>(statement: string, params: unknown[] = []): Promise<T[]> {
  return drive(getDb().then((db) => db.select<T>(statement, params)));
}

/** Opens the thread and lets phase 1 and the backfill after it run out. */
async function openAndSettle(thread: string) {
  const view = open(thread);
  await until(() => view.result.current.messages.length > 0, "the first paint");
  await advance(600);
  for (let i = 0; i < 5; i += 1) await advance(50);
  return view;
}

describe("thread backfill of Microsoft 365 threads", () => {
  it("shows the members the conversation fill brought, and tries the fill once per window", async () => {
    // One more than stored is no reason for phase 1 to wait; the backfill looks anyway.
    await seedThread("conv", 2);
    await seedMessages([{ id: "g1", thread: "conv", date: T0, messageId: "<g1@kund.se>" }]);
    await seedAttachment("g1:a", "g1", "avtal.pdf");
    vi.mocked(graphBackfillConversation).mockImplementation(async () => {
      await seedMessages([
        { id: "sent", thread: "conv", date: T0 + MIN, messageId: "<s@own.se>", from: "me@own.se" },
        { id: "g2", thread: "conv", date: T0 + 2 * MIN, messageId: "<g2@kund.se>" },
      ]);
      return 2;
    });
    const { result, lists, unmount } = await openAndSettle("conv");
    await until(done, "the refresh");
    expect(result.current.messages.map((m) => m.id)).toEqual(["g1", "sent", "g2"]);
    expect(lists.slice(1).map((l) => l.length)).toEqual([1, 3]);
    expect(entries("Conversation backfilled").map((e) => e.data)).toEqual([{ threadId: "conv", inserted: 2 }]);
    expect(entries("Thread refreshed (phase2)").map((e) => e.data)).toEqual([{ threadId: "conv", messageCount: 3 }]);

    // The same thread again in this window: nothing is asked of Graph.
    unmount();
    const again = open("conv");
    await until(() => again.result.current.messages.length === 3, "the reopened thread");
    await advance(2000);
    expect(graphBackfillConversation).toHaveBeenCalledTimes(1);
    expect(listMeta).not.toHaveBeenCalled();
    expect(entries("Thread refreshed (phase2)")).toHaveLength(1);
  });

  it("recounts a thread whose conversation fill failed, and shows what phase 1 showed", async () => {
    await seedThread("conv", 2);
    await seedMessages([{ id: "g1", thread: "conv", date: T0, messageId: "<g1@kund.se>" }]);
    await seedAttachment("g1:a", "g1", "avtal.pdf");
    vi.mocked(graphBackfillConversation).mockRejectedValue(new Error("Graph 503"));
    const { result } = await openAndSettle("conv");
    await until(() => entries("Conversation backfill failed").length > 0, "the failure");
    await advance(50);
    expect(entries("Conversation backfill failed")[0]?.data).toBe("Graph 503");
    expect(await query<{ message_count: number }>("SELECT message_count FROM threads WHERE id = 'conv'")).toEqual([
      { message_count: 1 },
    ]);
    expect(done()).toBe(false);
    expect(result.current.messages.map((m) => m.id)).toEqual(["g1"]);
  });

  it("writes the attachment rows of a body's cid: images and shows them, whatever Graph says of the other messages", async () => {
    await seedThread("inline", 3);
    await seedMessages([
      { id: "logo-mail", thread: "inline", date: T0, html: '<p>Hej</p><img src="CID:logo@x">' },
      { id: "nothing", thread: "inline", date: T0 + MIN, html: "<p>cid:s are mentioned here too</p>" },
      { id: "broken", thread: "inline", date: T0 + 2 * MIN, html: '<img src="cid:b@x">' },
    ]);
    // A file row of its own does not make the inline image of the body known.
    await seedAttachment("logo-mail:pdf", "logo-mail", "villkor.pdf");
    listMeta.mockImplementation(async (_account: string, messageId: string) => {
      if (messageId === "broken") throw new Error("Graph 500");
      if (messageId === "nothing") return [];
      return [{ id: "AAQk", name: "logo.png", contentType: "image/png", size: 120, isInline: true, contentId: "logo@x" }];
    });
    const { result } = await openAndSettle("inline");
    await until(done, "the refresh");

    expect(
      await query("SELECT id, filename, gmail_attachment_id, content_id, is_inline FROM attachments WHERE message_id = 'logo-mail' ORDER BY id"),
    ).toEqual([
      { id: "logo-mail:AAQk", filename: "logo.png", gmail_attachment_id: "AAQk", content_id: "logo@x", is_inline: 1 },
      { id: "logo-mail:pdf", filename: "villkor.pdf", gmail_attachment_id: null, content_id: null, is_inline: 0 },
    ]);
    const shown = result.current.messages[0] as ThreadMessage;
    expect(shown.attachments.filter((a) => a.isInline)).toEqual([
      { id: "logo-mail:AAQk", name: "logo.png", size: 120, providerAttachmentId: "AAQk", mimeType: "image/png", contentId: "logo@x", isInline: true },
    ]);
    expect(listMeta.mock.calls.map((c) => c[1]).sort()).toEqual(["broken", "logo-mail", "nothing"]);
    expect(entries("Backfilled Graph attachments").map((e) => e.data)).toEqual([{ messageCount: 1, totalAttachments: 1 }]);
    expect(entries("Backfill errors").map((e) => e.data)).toEqual([{ errors: [{ msgId: "broken", err: "Graph 500" }] }]);
  });

  it("fetches the missing bodies, and a failure of one leaves the others", async () => {
    await seedThread("bodies", 2);
    await seedMessages([
      { id: "headers-only", thread: "bodies", date: T0, html: null, snippet: "Kort" },
      { id: "gone-on-server-0123456789", thread: "bodies", date: T0 + MIN, html: null },
    ]);
    await seedAttachment("headers-only:a", "headers-only", "a.pdf");
    vi.mocked(graphFetchMessageBody).mockImplementation(async (_account, id) => {
      if (id !== "headers-only") throw new Error("Graph 404");
      await sql("UPDATE messages SET body_html = '<p>Hela texten</p>' WHERE id = $1", [id]);
      return undefined as never;
    });
    const { result, lists } = await openAndSettle("bodies");
    await until(done, "the refresh");
    expect(lists[1]?.[0]?.bodyHtml).toContain("Kort");
    expect(result.current.messages.map((m) => m.bodyHtml)).toEqual([
      "<p>Hela texten</p>",
      '<p style="color:var(--v2-text-muted)"></p>',
    ]);
    expect(entries("Body backfill completed").map((e) => e.data)).toEqual([{ threadId: "bodies", fetched: 1, total: 2 }]);
    expect(entries("Body backfill failed for message").map((e) => e.data)).toEqual([
      { msgId: "on-server-0123456789", err: "Graph 404" },
    ]);
  });

  it("waits for a slow first-contact step, so that its flag and the fetched bodies are shown together", async () => {
    await seedThread("slow-flag", 1);
    await seedMessages([{ id: "only", thread: "slow-flag", date: T0, html: null }]);
    await seedAttachment("only:a", "only", "a.pdf");
    // Only phase 1's flag step is slow; the backfill's own is quick and would finish first.
    let slow = true;
    host().before("plugin:sql|select", async (args) => {
      if (!String(args.query).includes("MIN(date)") || !slow) return;
      slow = false;
      await new Promise((resolve) => setTimeout(resolve, 2000));
    });
    vi.mocked(graphFetchMessageBody).mockImplementation(async (_account, id) => {
      await sql("UPDATE messages SET body_html = '<p>Hela texten</p>' WHERE id = $1", [id]);
      return undefined as never;
    });
    const { result } = open("slow-flag");
    await until(() => result.current.messages.length > 0, "the first paint");
    for (let i = 0; i < 8; i += 1) await advance(500);
    expect(done()).toBe(true);
    expect(result.current.messages.map((m) => [m.bodyHtml, m.from.isFirstContact])).toEqual([["<p>Hela texten</p>", true]]);
  });

  it("never starts for a thread passed over within 500 ms of its first paint", async () => {
    await seedThread("brief", 2);
    await seedThread("next", 1);
    await seedMessages([
      { id: "b1", thread: "brief", date: T0, html: null },
      { id: "n1", thread: "next", date: T0 },
    ]);
    const view = open("brief");
    await until(() => view.result.current.messages.length > 0, "the first paint");
    await advance(450);
    view.rerender({ account: ACCOUNT, thread: "next" });
    await advance(80);
    await until(() => view.result.current.messages.length > 0, "the next thread");
    await advance(2000);
    expect(graphFetchMessageBody).not.toHaveBeenCalledWith(ACCOUNT, "b1");
    expect(vi.mocked(graphBackfillConversation).mock.calls.map((c) => c[1])).toEqual(["next"]);
  });
});
