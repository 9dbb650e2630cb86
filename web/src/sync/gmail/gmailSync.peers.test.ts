/**
 * The Gmail engine against the Gmail peer, everything stored in `dariv-hostd`'s SQLite: the
 * first run and its page limit, the back-fill of older threads, and the history delta, whose
 * result must be what a fresh first run would store.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAccount, getGraphBackfillState, insertAccount } from "../../core/accounts/accounts";
import { contactIndexingIdle } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { setSetting } from "../../core/settings/settings";
import { getGmailClient, clearGmailClientsForTests } from "../../services/google/gmailClients";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { gmailErrorReply, useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { backfillOlderThreads, deltaSync, GMAIL_BACKFILL_KEY, gmailSyncClock, initialSync, scopeQuery, type GmailSyncProgress } from "./gmailSync";

// One case needs a categorisation that decides nothing; every other case keeps the real one.
const verdicts = vi.hoisted(() => ({ withheld: false }));
vi.mock("../../services/ai/categorization", async (original) => {
  const real = await original<typeof import("../../services/ai/categorization")>();
  return {
    ...real,
    categorizeThread: (...args: Parameters<typeof real.categorizeThread>) => (verdicts.withheld ? Promise.resolve(null) : real.categorizeThread(...args)),
  };
});

const gmail = useGmailPeer();

async function addAccount(id: string, email = gmail().email): Promise<void> {
  const tokens = gmail().auth.newTokens();
  await insertAccount({ id, email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
}

/** What an account has stored, without the account's id, so two accounts' rows compare. */
async function storedRows(accountId: string) {
  const db = await getDb();
  const threads = await db.select(
    "SELECT id, subject, snippet, last_message_at, message_count, is_read, is_starred, is_important, has_attachments FROM threads WHERE account_id = $1 ORDER BY id",
    [accountId],
  );
  const messages = await db.select(
    `SELECT id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, is_read, is_starred, body_html, body_text, raw_size
     FROM messages WHERE account_id = $1 ORDER BY id`,
    [accountId],
  );
  const labels = await db.select("SELECT thread_id, label_id FROM thread_labels WHERE account_id = $1 ORDER BY thread_id, label_id", [accountId]);
  const attachments = await db.select(
    "SELECT message_id, filename, mime_type, size, content_id, is_inline FROM attachments WHERE account_id = $1 ORDER BY message_id, filename",
    [accountId],
  );
  return { threads, messages, labels, attachments };
}

async function count(sql: string, params: unknown[]): Promise<number> {
  const [row] = await (await getDb()).select<{ n: number }>(sql, params);
  return row?.n ?? 0;
}

describe.skipIf(hostdMissing())("the Gmail sync engine against the Gmail peer", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  let pauses: number[];
  let syncDone: number;
  const onSyncDone = () => void (syncDone += 1);

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    clearGmailClientsForTests();
    pauses = [];
    syncDone = 0;
    gmailSyncClock.replace({ sleep: async (ms) => void pauses.push(ms) });
    window.addEventListener("dariv-sync-done", onSyncDone);
    await addAccount("g1");
  });
  afterEach(() => {
    window.removeEventListener("dariv-sync-done", onSyncDone);
    gmailSyncClock.replace(null);
    vi.unstubAllEnvs();
  });

  it.each([
    ["inbox", "{in:inbox in:sent in:drafts}"],
    ["all", undefined],
  ] as const)("lists the scope %s with q %s", (scope, q) => {
    expect(scopeQuery(scope)).toBe(q);
  });

  it("lists the last year by its start in seconds", () => {
    expect(scopeQuery("year", Date.UTC(2026, 5, 15, 12))).toBe(`after:${Date.UTC(2025, 5, 15, 12) / 1000}`);
  });

  it("stops an inbox first run after the page reaching 1,000 threads, then back-fills the rest three at a time and marks it done", async () => {
    gmail().addLabel("Projekt", { backgroundColor: "#16a765", textColor: "#ffffff" });
    gmail().addThreads(1200, 1, ["INBOX", "UNREAD"]);
    gmail().addThreads(5, 1, ["Label_x"]);
    const historyAtStart = gmail().currentHistoryId;
    const phases: GmailSyncProgress[] = [];
    const client = await getGmailClient("g1");

    await initialSync(client, "g1", "inbox", (p) => phases.push(p));

    // The history id is read before anything else, so mail arriving meanwhile is in the next delta.
    expect(gmail().requests[0]?.line).toBe("GET /profile");
    const lists = gmail().made("GET /threads");
    expect(lists).toHaveLength(10);
    expect(lists.map((r) => [r.query.get("maxResults"), r.query.get("q")])).toEqual(Array.from({ length: 10 }, () => ["100", "{in:inbox in:sent in:drafts}"]));
    expect(gmail().made(/^GET \/threads\/t/)).toHaveLength(1000);
    expect(gmail().made(/^GET \/threads\/t/).every((r) => r.query.get("format") === "full")).toBe(true);
    expect(await count("SELECT COUNT(*) AS n FROM threads WHERE account_id = 'g1'", [])).toBe(1000);
    expect(syncDone).toBe(10);
    expect((await getAccount("g1"))?.history_id).toBe(historyAtStart);
    expect(await getGraphBackfillState("g1")).toEqual({ [GMAIL_BACKFILL_KEY]: "page-1000" });
    expect(phases.map((p) => p.phase).filter((p, i, all) => p !== all[i - 1])).toEqual(["labels", "threads", "inbox_ready", "messages", "done"]);
    expect(phases.at(-1)).toEqual({ phase: "done", current: 1000, total: 1000 });
    const [label] = await (await getDb()).select<{ name: string; type: string; color_bg: string; color_fg: string }>(
      "SELECT name, type, color_bg, color_fg FROM labels WHERE account_id = 'g1' AND name = 'Projekt'",
    );
    expect(label).toEqual({ name: "Projekt", type: "user", color_bg: "#16a765", color_fg: "#ffffff" });

    gmail().requests.length = 0;
    gmail().latencyMs = 15;
    gmail().peakInFlight = 0;
    await backfillOlderThreads(client, "g1", "inbox");
    expect(gmail().made("GET /threads").map((r) => r.query.get("pageToken"))).toEqual(["page-1000", "page-1100"]);
    expect(gmail().peakInFlight).toBe(3);
    expect(pauses).toEqual([1500]);
    expect(await count("SELECT COUNT(*) AS n FROM threads WHERE account_id = 'g1'", [])).toBe(1200);
    expect(await getGraphBackfillState("g1")).toEqual({ [GMAIL_BACKFILL_KEY]: "done" });

    // Done means done: no request at all.
    gmail().requests.length = 0;
    await backfillOlderThreads(client, "g1", "inbox");
    expect(gmail().requests).toEqual([]);
    // 1,200 threads read and written one by one: minutes on a loaded machine.
  }, 300_000);

  it("pauses a failing back-fill and keeps its marker, so the next run starts where it stopped", async () => {
    const [first] = gmail().addThreads(250, 1) as [string];
    const client = await getGmailClient("g1");
    await (await import("../../core/accounts/accounts")).setGraphBackfillState("g1", { other: "kept", [GMAIL_BACKFILL_KEY]: "page-100" });
    gmail().answer("GET /threads", { status: 200, body: { threads: [{ id: first }], nextPageToken: "page-200" } }, gmailErrorReply(500, "Backend Error"));
    await backfillOlderThreads(client, "g1", "inbox");
    expect(out.lines.some((l) => l.startsWith("[backfill] paused for g1:") && l.includes("Gmail API error: 500"))).toBe(true);
    expect(await getGraphBackfillState("g1")).toEqual({ other: "kept", [GMAIL_BACKFILL_KEY]: "page-200" });
  });

  it("does nothing without a marker", async () => {
    await backfillOlderThreads(await getGmailClient("g1"), "g1", "all");
    expect(gmail().requests).toEqual([]);
  });

  it("after messages were added, deleted and relabelled, a delta leaves the rows a fresh first run stores", async () => {
    const [t1, t2, t3] = gmail().addThreads(3, 2, ["INBOX", "UNREAD"]) as [string, string, string];
    const m = (t: string) => gmail().threadMessages(t).map((x) => x.id);
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "all");
    const before = (await getAccount("g1"))?.history_id as string;

    gmail().addMessage({ threadId: t1, subject: "Re: Thread 0", text: "A reply", html: "<p>A reply</p>", attachments: [{ filename: "a.pdf", mimeType: "application/pdf", content: "%PDF" }] });
    gmail().addMessage({ threadId: "fresh", subject: "Brand new", labelIds: ["INBOX", "UNREAD"] });
    gmail().deleteMessage(m(t2)[0] as string);
    for (const id of m(t3)) gmail().relabel(id, ["STARRED", "Label_9"], ["UNREAD", "INBOX"]);
    const gone = gmail().addThreads(1, 1)[0] as string;

    for (const id of m(gone)) gmail().deleteMessage(id);
    await deltaSync(client, "g1", before);
    expect((await getAccount("g1"))?.history_id).toBe(gmail().currentHistoryId);

    await addAccount("g2", "second@gmail.test");
    clearGmailClientsForTests();
    await initialSync(await getGmailClient("g2"), "g2", "all");
    const [delta, fresh] = [await storedRows("g1"), await storedRows("g2")];
    expect(delta).toEqual(fresh);
    expect(delta.threads.map((t) => (t as { id: string }).id)).toEqual(["fresh", t1, t2, t3].sort());
    expect(delta.labels.filter((l) => (l as { thread_id: string }).thread_id === t3).map((l) => (l as { label_id: string }).label_id)).toEqual(["Label_9", "STARRED"]);
  });

  it("removes a thread the server no longer has, by a stand-alone 404 or Gmail's not-found texts", async () => {
    const [t1, t2, t3] = gmail().addThreads(3, 1) as [string, string, string];
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "all");
    const start = gmail().currentHistoryId;
    for (const t of [t1, t2, t3]) gmail().relabel(gmail().threadMessages(t)[0]?.id as string, ["STARRED"], []);
    gmail().answer(`GET /threads/${t1}`, { status: 404, body: "gone" });
    gmail().answer(`GET /threads/${t2}`, { status: 400, body: { error: { message: "Requested entity was not found." } } });
    gmail().answer(`GET /threads/${t3}`, { status: 400, body: { error: { errors: [{ reason: "notFound" }] } } });
    await deltaSync(client, "g1", start);
    expect(await count("SELECT COUNT(*) AS n FROM threads WHERE account_id = 'g1'", [])).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM messages WHERE account_id = 'g1'", [])).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM thread_labels WHERE account_id = 'g1'", [])).toBe(0);
  });

  it("keeps a thread snoozed here out of the Inbox when it is read again", async () => {
    const [t1, t2] = gmail().addThreads(2, 1) as [string, string];
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "all");
    const start = (await getAccount("g1"))?.history_id as string;
    await (await getDb()).execute("UPDATE threads SET is_snoozed = 1 WHERE account_id = 'g1' AND id = $1", [t1]);
    for (const t of [t1, t2]) gmail().relabel(gmail().threadMessages(t)[0]?.id as string, ["STARRED"], []);
    await deltaSync(client, "g1", start);
    const labels = await (await getDb()).select<{ thread_id: string; label_id: string }>(
      "SELECT thread_id, label_id FROM thread_labels WHERE account_id = 'g1' ORDER BY thread_id, label_id",
    );
    expect(labels.filter((l) => l.thread_id === t1).map((l) => l.label_id)).toEqual(["SNOOZED", "STARRED"]);
    expect(labels.filter((l) => l.thread_id === t2).map((l) => l.label_id)).toEqual(["INBOX", "STARRED"]);
  });

  it("fails the delta on a re-read failing otherwise, a 4040 included, and keeps the history id", async () => {
    const [t1] = gmail().addThreads(1, 1) as [string];
    const client = await getGmailClient("g1");
    await initialSync(client, "g1", "all");
    const start = (await getAccount("g1"))?.history_id as string;
    gmail().relabel(gmail().threadMessages(t1)[0]?.id as string, ["STARRED"], []);
    gmail().answer(`GET /threads/${t1}`, { status: 500, body: "quota 4040 exceeded" });
    await expect(deltaSync(client, "g1", start)).rejects.toThrow("Gmail API error: 500 quota 4040 exceeded");
    expect((await getAccount("g1"))?.history_id).toBe(start);
    expect(await count("SELECT COUNT(*) AS n FROM threads WHERE account_id = 'g1'", [])).toBe(1);
  });

  it.each([
    ["an expired history id", () => gmail().expireHistory(), "HISTORY_EXPIRED"],
    ["an answer naming the history id", () => gmail().answer("GET /history", gmailErrorReply(400, "Invalid historyId value")), "HISTORY_EXPIRED"],
    ["another failure", () => gmail().answer("GET /history", gmailErrorReply(500, "Backend Error")), /^Gmail API error: 500 /],
  ])("a history read failing with %s", async (_name, arrange, expected) => {
    gmail().addThreads(1, 1);
    arrange();
    const error = await deltaSync(await getGmailClient("g1"), "g1", "1000").catch((e: Error) => e);
    expect((error as Error).message).toMatch(expected);
  });

  it("categorises nothing and archives nothing while the categorisation gives no verdict", async () => {
    await setSetting("auto_archive_categories", "Primary,Promotions");
    gmail().addThreads(2, 1, ["INBOX", "CATEGORY_PROMOTIONS"]);
    verdicts.withheld = true;
    try {
      await initialSync(await getGmailClient("g1"), "g1", "inbox");
    } finally {
      verdicts.withheld = false;
    }
    expect(gmail().made(/modify/)).toEqual([]);
    expect(await count("SELECT COUNT(*) AS n FROM thread_labels WHERE account_id = 'g1' AND label_id = 'INBOX'", [])).toBe(2);
  });
});
