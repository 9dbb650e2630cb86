import { act, renderHook } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DbMessage } from "../../core/data/messages";
import { getMessagesForThread } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { debugLog } from "../../core/debugLog";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { graphBackfillConversation } from "../../sync/graph/graphMessageFetch";
import { advance, drive, until } from "../../testing/threadListSeed";
import { markPhotoFetchBusy } from "../../core/photoCache";
import { ACCOUNT, MIN, OWN, T0, open, seedAccount, seedAttachment, seedMessages, seedThread, threadReads, useBackfillCases } from "../../testing/threadSeed";
import { computeFirstContactFlags, parseListUnsubscribe, textToHtml, type ThreadMessage } from "./threadMessages";
import { REFRESH_DEBOUNCE_MS, useExpandedThreadMessages, useThreadMessages, type ThreadMessages } from "./useThreadMessages";
import { syncDoneEvent, threadChangeKey } from "../../core/syncDoneEvent";

// Graph has no test peer; each case scripts what the conversation fill answers.
vi.mock("../../sync/graph/graphMessageFetch", () => ({ graphBackfillConversation: vi.fn(), graphFetchMessageBody: vi.fn() }));
vi.mock("../../core/photoCache", () => ({ markPhotoFetchBusy: vi.fn() }));

const host = useSqliteHost({ migrated: true });
const console_ = captureConsole();

useBackfillCases();
beforeEach(() => {
  vi.mocked(markPhotoFetchBusy).mockClear();
});

const ids = (r: { current: ThreadMessages }) => r.current.messages.map((m) => m.id);
const entries = (label: string) => debugLog.snapshot().filter((e) => e.label === label);

describe("useThreadMessages: opening a thread", () => {
  it("shows nothing of the previous thread, and reads a thread only once it stayed selected for 80 ms", async () => {
    await seedAccount();
    for (const t of ["a", "b", "c"]) await seedThread(t, 1);
    await seedMessages([
      { id: "a1", thread: "a", date: T0 },
      { id: "b1", thread: "b", date: T0 },
      { id: "c1", thread: "c", date: T0 },
    ]);
    const { result, rerender } = open("a");
    expect(result.current.messages).toEqual([]);
    await until(() => ids(result).length > 0, "thread a");
    expect(ids(result)).toEqual(["a1"]);
    expect(markPhotoFetchBusy).toHaveBeenCalledWith(500);

    rerender({ account: ACCOUNT, thread: "b" });
    expect(result.current.messages).toEqual([]);
    await advance(79);
    expect(result.current).toEqual({ messages: [], loading: false });
    // Passed over: thread b is never read.
    rerender({ account: ACCOUNT, thread: "c" });
    await advance(80);
    expect(result.current.loading).toBe(true);
    await until(() => ids(result).length > 0, "thread c");
    expect(ids(result)).toEqual(["c1"]);
    expect(result.current.loading).toBe(false);
    expect(threadReads(host(), "b")).toBe(0);

    rerender({ account: ACCOUNT, thread: null });
    expect(result.current.messages).toEqual([]);
    expect(console_.lines.filter((l) => /^\[v2\/thread\] click→paint \d+ms \(rows=1\)$/.test(l))).toHaveLength(2);
  });

  // The selection model takes the messages alone: a commit of its own when a read starts would
  // share a frame with the read's answer whenever the answer is quick.
  it.each([
    { owner: "takes the messages alone", readsLoading: false, commits: [["b", []], ["b", ["b1"]]] },
    {
      owner: "reads whether a read is under way",
      readsLoading: true,
      commits: [["b", [], false], ["b", [], true], ["b", ["b1"], false]],
    },
  ])("an owner that $owner commits for a thread opened $commits.length times", async ({ readsLoading, commits }) => {
    await seedAccount();
    for (const t of ["a", "b"]) await seedThread(t, 1);
    // The user's own mail: no first contact to mark after the first paint.
    await seedMessages([
      { id: "a1", thread: "a", date: T0, from: OWN },
      { id: "b1", thread: "b", date: T0, from: OWN },
    ]);
    const seen: unknown[][] = [];
    const { result, rerender } = renderHook(
      ({ thread }: { thread: string }) => {
        const got = useThreadMessages(ACCOUNT, thread);
        const shown = [thread, got.messages.map((m) => m.id), ...(readsLoading ? [got.loading] : [])];
        useLayoutEffect(() => void seen.push(shown));
        return got.messages;
      },
      { initialProps: { thread: "a" } },
    );
    await until(() => result.current.length > 0, "thread a");
    seen.length = 0;
    rerender({ thread: "b" });
    await until(() => result.current.length > 0, "thread b");
    // Past the first-contact step and the backfill: neither has anything to change here.
    await advance(1000);
    expect(seen).toEqual(commits);
  });

  it("builds each mail once, the oldest copy, with its text, snippet and attachments, and corrects the stored count", async () => {
    await seedAccount();
    await seedThread("t", 4);
    await seedMessages([
      // The same mail in Sent and in the inbox: the id written with and without brackets.
      { id: "sent-copy", thread: "t", date: T0, messageId: " <m1@kund.se>", from: OWN, name: "Jag", cc: "Bo <bo@x.se>" },
      { id: "inbox-copy", thread: "t", date: T0 + MIN, messageId: "m1@kund.se", from: OWN, name: "Jag" },
      {
        id: "text",
        thread: "t",
        date: T0 + 2 * MIN,
        html: null,
        text: 'Rad 1 <b>&\nRad "2"',
        unsubscribe: "<mailto:ut@lista.se?subject=av>, <HTTPS://lista.se/av>",
        auth: '{"aggregate":"pass","spf":"pass"}',
      },
      { id: "bare", thread: "t", date: T0 + 3 * MIN, html: "", text: "", snippet: "Hej & <välkommen>", auth: "inte json" },
    ]);
    await seedAttachment("x2", "text", "b.pdf");
    await seedAttachment("x1", "text", null);
    const { result } = open("t");
    await until(() => ids(result).length > 0, "the thread");

    expect(ids(result)).toEqual(["sent-copy", "text", "bare"]);
    const [sent, text, bare] = result.current.messages as [ThreadMessage, ThreadMessage, ThreadMessage];
    expect(sent.cc).toEqual([{ name: "Bo", email: "bo@x.se", isHuman: true, avatarSeed: "bo@x.se" }]);
    expect(text).not.toHaveProperty("cc");
    expect(text.bodyHtml).toBe("<p>Rad 1 &lt;b&gt;&amp;<br/>Rad &quot;2&quot;</p>");
    expect(text.attachments.map((a) => a.name)).toEqual(["bilaga", "b.pdf"]);
    expect(text.listUnsubscribe).toEqual({ mailto: "ut@lista.se?subject=av", httpUrl: "HTTPS://lista.se/av" });
    expect(text.auth).toBe("pass");
    expect(bare.bodyHtml).toBe('<p style="color:var(--v2-text-muted)">Hej &amp; &lt;välkommen&gt;</p>');
    expect(bare).not.toHaveProperty("auth");
    expect(bare.authRaw).toBe("inte json");

    await until(() => entries("Thread loaded (phase1)").length === 1);
    expect(entries("Thread loaded (phase1)")[0]?.data).toEqual({ threadId: "t", messageCount: 3 });
    await advance(20);
    const db = await drive(getDb());
    const count = await drive(db.select<{ message_count: number }>("SELECT message_count FROM threads WHERE id = 't'"));
    expect(count[0]?.message_count).toBe(3);
  });

  it("marks the first mail of an outside sender after the first paint", async () => {
    await seedAccount();
    await seedThread("t", 3);
    await seedMessages([
      { id: "first", thread: "t", date: T0, from: "Ny@Kund.se" },
      { id: "reply", thread: "t", date: T0 + MIN, from: OWN },
      { id: "again", thread: "t", date: T0 + 2 * MIN, from: "ny@kund.se" },
    ]);
    const { result, lists } = open("t");
    await until(() => result.current.messages.some((m) => m.from.isFirstContact), "the flag");
    const flagged = (list: ThreadMessage[]) => list.filter((m) => m.from.isFirstContact).map((m) => m.id);
    // Painted first without the flag, then once more with it.
    expect(lists.slice(1).map(flagged)).toEqual([[], ["first"]]);
  });
});

describe("computeFirstContactFlags", () => {
  const row = (id: string, from: string | null, date: number): DbMessage => ({ id, from_address: from, date }) as DbMessage;

  it.each([
    {
      what: "the newest outside sender's first mail in the thread",
      rows: [row("m1", "anna@kund.se", T0), row("m2", "anna@kund.se", T0 + MIN)],
      flagged: ["m1"],
    },
    {
      what: "skips the account's own reply and a no-reply sender when choosing",
      rows: [row("m1", "anna@kund.se", T0), row("m2", "noreply@kund.se", T0 + MIN), row("m3", "ME@own.se", T0 + 2 * MIN)],
      flagged: ["m1"],
    },
    {
      what: "nothing when the sender mailed before in another thread",
      rows: [row("m3", "old@kund.se", T0 + 5 * MIN)],
      flagged: [],
    },
    { what: "nothing without an outside sender", rows: [row("m1", OWN, T0), row("m2", null, T0)], flagged: [] },
  ])("$what", async ({ rows, flagged }) => {
    await seedAccount();
    await seedThread("t", 1);
    await seedThread("older", 1);
    await seedMessages([
      ...rows.map((r) => ({ id: r.id, thread: "t", date: r.date, from: r.from_address })),
      { id: "earlier", thread: "older", date: T0 - MIN, from: "OLD@kund.se" },
    ]);
    const stored = await drive(getMessagesForThread(ACCOUNT, "t"));
    expect([...(await drive(computeFirstContactFlags(ACCOUNT, stored)))]).toEqual(flagged);
  });
});

describe("useThreadMessages: refresh and failures", () => {
  it("reloads once for a burst of window events and stops listening when unmounted", async () => {
    await seedAccount();
    await seedThread("t", 1);
    await seedMessages([{ id: "m1", thread: "t", date: T0 }]);
    const { result, unmount } = open("t");
    await until(() => ids(result).length > 0, "the thread");
    expect(threadReads(host(), "t")).toBe(1);

    await seedMessages([{ id: "m2", thread: "t", date: T0 + MIN }]);
    const fire = (name: string) => act(() => void window.dispatchEvent(new Event(name)));
    fire("dariv-sync-done");
    await advance(100);
    fire("dariv-bodies-ready");
    await advance(100);
    fire("dariv-bodies-ready");
    await advance(249);
    expect(threadReads(host(), "t")).toBe(1);
    await until(() => ids(result).length === 2, "the refreshed thread");
    expect(threadReads(host(), "t")).toBe(2);
    expect(result.current.loading).toBe(false);

    unmount();
    fire("dariv-sync-done");
    await advance(1000);
    expect(threadReads(host(), "t")).toBe(2);
  });

  // A first sync's reloads name the threads its chunks wrote; the open thread is read again only
  // when it is among them, or when the reload does not say.
  it.each([
    { event: "a plain reload", names: undefined, reads: 2 },
    { event: "a reload naming the open thread", names: [[ACCOUNT, "t"], [ACCOUNT, "u"]], reads: 2 },
    { event: "a reload naming other threads", names: [[ACCOUNT, "u"]], reads: 1 },
    { event: "a reload naming the same id in another account", names: [["other-account", "t"]], reads: 1 },
  ])("reads the open thread $reads times when $event follows", async ({ names, reads }) => {
    await seedAccount();
    await seedThread("t", 1);
    await seedMessages([{ id: "m1", thread: "t", date: T0 }]);
    const { result } = open("t");
    await until(() => ids(result).length > 0, "the thread");
    const threads = names && new Set(names.map(([account, thread]) => threadChangeKey(account as string, thread as string)));
    act(() => void window.dispatchEvent(syncDoneEvent(threads)));
    await until(() => threadReads(host(), "t") >= reads, "the reads");
    // Long enough for a reload the event should not have caused.
    for (let waited = 0; waited < 4 * REFRESH_DEBOUNCE_MS; waited += 50) await advance(50);
    expect(threadReads(host(), "t")).toBe(reads);
  });

  it("publishes nothing when the thread cannot be read: nothing for a new thread, the last list for a refresh", async () => {
    await seedAccount();
    await seedThread("t", 1);
    await seedMessages([{ id: "m1", thread: "t", date: T0 }]);
    let failing = true;
    host().before("plugin:sql|select", (args) => {
      if (failing && String(args.query).includes("thread_id = $2 ORDER BY date ASC")) throw "database disk image is malformed";
    });
    const { result } = open("t");
    await until(() => entries("getMessagesForThread failed").length === 1, "the failure");
    expect(entries("getMessagesForThread failed")[0]?.data).toBe("database disk image is malformed");
    expect(result.current).toEqual({ messages: [], loading: false });

    failing = false;
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await until(() => ids(result).length === 1, "the thread");
    failing = true;
    act(() => void window.dispatchEvent(new Event("dariv-sync-done")));
    await until(() => entries("getMessagesForThread failed").length === 2, "the second failure");
    expect(ids(result)).toEqual(["m1"]);
  });
});

describe("useThreadMessages: conversation fill of phase 1", () => {
  it.each([
    { provider: "imap", calls: 0 },
    { provider: "gmail_api", calls: 0 },
    { provider: "office365_api", calls: 1 },
  ])("a thread stored with more messages than rows: $calls Graph call(s) for $provider", async ({ provider, calls }) => {
    await seedAccount(provider);
    await seedThread("t", 5);
    await seedMessages([{ id: "m1", thread: "t", date: T0 }]);
    const { result } = open("t");
    await until(() => ids(result).length === 1, "the thread");
    await advance(2000);
    expect(graphBackfillConversation).toHaveBeenCalledTimes(calls);
  });

  it("shows the members a fill brought at once, and what is stored when the fill takes longer than 1.5 s", async () => {
    await seedAccount("office365_api");
    await seedThread("quick", 3);
    await seedThread("slow", 3);
    await seedMessages([
      { id: "q1", thread: "quick", date: T0 },
      { id: "s1", thread: "slow", date: T0 },
    ]);
    let finishSlow = () => {};
    vi.mocked(graphBackfillConversation).mockImplementation(async (_account, thread) => {
      if (thread === "slow") {
        await new Promise<void>((resolve) => {
          finishSlow = resolve;
        });
        return 0;
      }
      await seedMessages([
        { id: "q0", thread: "quick", date: T0 - MIN, messageId: "<sent@own.se>", from: OWN },
        { id: "q2", thread: "quick", date: T0 + MIN },
      ]);
      return 2;
    });
    const { result, rerender, lists } = open("quick");
    await until(() => ids(result).length > 0, "the quick thread");
    expect(ids(result)).toEqual(["q0", "q1", "q2"]);
    expect(lists.slice(1).map((l) => l.length)).toEqual([3]);

    rerender({ account: ACCOUNT, thread: "slow" });
    await advance(80 + 1499);
    expect(result.current.messages).toEqual([]);
    await until(() => ids(result).length > 0, "the slow thread");
    expect(ids(result)).toEqual(["s1"]);
    finishSlow();
    await advance(1000);
    // Each fill was tried once, phase 2 included.
    expect(vi.mocked(graphBackfillConversation).mock.calls.map((c) => c[1])).toEqual(["quick", "slow"]);
  });
});

describe("useExpandedThreadMessages", () => {
  it("reads each unfolded thread once, keeps it while unfolded and drops it when folded", async () => {
    await seedAccount();
    await seedThread("a", 2);
    await seedThread("b", 1);
    await seedMessages([
      { id: "a1", thread: "a", date: T0, messageId: "<x@y>", unsubscribe: "<https://lista.se/av>" },
      { id: "a2", thread: "a", date: T0 + MIN, messageId: "<x@y>" },
      { id: "b1", thread: "b", date: T0, from: "bo@x.se" },
    ]);
    await seedAttachment("f", "b1", null);
    const { result, rerender } = renderHook(
      (p: { account: string | null; ids: ReadonlySet<string> }) => useExpandedThreadMessages(p.account, p.ids),
      { initialProps: { account: ACCOUNT as string | null, ids: new Set(["a", "b"]) as ReadonlySet<string> } },
    );
    await until(() => result.current.size === 2, "both threads");
    const a = result.current.get("a") ?? [];
    expect(a.map((m) => m.id)).toEqual(["a1"]);
    expect(a[0]?.listUnsubscribe).toEqual({ httpUrl: "https://lista.se/av" });
    expect(a[0]).not.toHaveProperty("listUnsubscribeRaw");
    expect(a[0]).not.toHaveProperty("listUnsubscribePost");
    expect(result.current.get("b")?.[0]?.attachments.map((x) => x.name)).toEqual(["bilaga"]);
    expect(entries("Thread expanded: 1 messages").map((e) => e.data)).toEqual([
      { threadId: "a", senders: ["anna@kund.se"] },
      { threadId: "b", senders: ["bo@x.se"] },
    ]);

    rerender({ account: ACCOUNT, ids: new Set(["b"]) });
    expect([...result.current.keys()]).toEqual(["b"]);
    rerender({ account: ACCOUNT, ids: new Set(["a", "b"]) });
    await until(() => result.current.size === 2, "thread a again");
    expect(threadReads(host(), "a")).toBe(2);
    expect(threadReads(host(), "b")).toBe(1);

    rerender({ account: null, ids: new Set(["a", "b"]) });
    expect(result.current.size).toBe(0);
  });
});

describe("message text helpers", () => {
  it.each([
    { header: null, parsed: undefined },
    { header: "ut@lista.se", parsed: undefined },
    { header: "<ftp://lista.se>", parsed: undefined },
    { header: "<mailto:a@l.se>, <mailto:b@l.se>", parsed: { mailto: "b@l.se" } },
    { header: "<http://l.se/1> <https://l.se/2>", parsed: { httpUrl: "https://l.se/2" } },
  ])("parseListUnsubscribe($header)", ({ header, parsed }) => {
    expect(parseListUnsubscribe(header)).toEqual(parsed);
  });

  it("textToHtml escapes markup and keeps line breaks", () => {
    expect(textToHtml("a<b>\r\n\"c\" & 'd'\n")).toBe("<p>a&lt;b&gt;<br/>&quot;c&quot; &amp; 'd'<br/></p>");
  });
});
