/**
 * The initial sync against Dovecot through `dariv-hostd`: the mailbox of `syncMailbox.ts`, read
 * with the real host's IMAP client and written to the host's own SQLite.
 */
import { afterEach, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../../core/data/messages";
import { noteLocalSentCopy } from "../../core/syncDoneEvent";
import { markRecentlyArchived, resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { batchExecute } from "../../core/db/batchExecute";
import { resetDbForTests } from "../../core/db/database";
import { setBridgeForTests } from "../../host";
import { migratedDataDir, migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapPeersUnavailable, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { captureConsole } from "../../testing/harness";
import type { DbAccount } from "../../core/accounts/accounts";
import { appendImapMessage, buildImapConfig } from "./imapCommands";
import type { ImapConfig } from "./imapTypes";
import { computeSinceDate, formatImapDate, isConnectionError, setSyncClockForTests } from "./imapSyncShared";
import { imapInitialSync, type ImapSyncProgress } from "./imapSync";
import { makeImapThreadId } from "./imapThreading";
import {
  ACCOUNT,
  accountFor,
  folderStates,
  marker,
  recordedClock,
  rows,
  storedMessages,
  storedThreads,
  threadLabels,
  wrapHost,
  useSyncMailboxPeer,
} from "./__fixtures__/syncHarness";
import { CHAINS, CHAIN_LENGTH, OLD_MESSAGES, SYNC_NOW, layoutMessage, rawMessage } from "./__fixtures__/syncMailbox";

const unavailable = imapPeersUnavailable();

describe("the date and error helpers", () => {
  afterEach(() => setSyncClockForTests());

  it.each([
    [Date.UTC(2024, 2, 10, 12), 365, "10-Mar-2023"],
    [Date.UTC(2024, 0, 6, 0, 30), 0, "5-Jan-2024"],
    [Date.UTC(2024, 2, 1, 23, 59), 1, "28-Feb-2024"],
  ])("computeSinceDate at %s with %s days is %s", (now, days, expected) => {
    setSyncClockForTests({ now: () => now });
    expect(computeSinceDate(days)).toBe(expected);
  });

  it("formatImapDate writes the UTC day without a leading zero", () => {
    expect(formatImapDate(new Date(Date.UTC(2024, 0, 5, 23, 0)))).toBe("5-Jan-2024");
    expect(formatImapDate(new Date(Date.UTC(2023, 11, 31)))).toBe("31-Dec-2023");
  });

  it.each([
    ["connection lost", true],
    ["TCP connect to 10.0.0.1:993 failed", true],
    ["SELECT INBOX timed out after 30s — check your server settings or network connection", true],
    [new Error("ECONNREFUSED"), true],
    ["Login failed: authentication failed", false],
    ["No UIDs provided", false],
    [undefined, false],
  ])("isConnectionError(%s) is %s", (error, expected) => {
    expect(isConnectionError(error)).toBe(expected);
  });
});

const syncPeer = useSyncMailboxPeer(unavailable);

describe.skipIf(unavailable)("imapInitialSync against Dovecot", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  afterEach(() => {
    setSyncClockForTests();
    resetRecentArchivesForTests();
  });

  async function run(progress?: (p: ImapSyncProgress) => void) {
    await accountFor(syncPeer());
    const clock = recordedClock();
    const result = await imapInitialSync(ACCOUNT, 365, progress);
    return { result, clock };
  }

  it("stores the window's mail in real threads, inbox first, and marks the account", async () => {
    const phases: ImapSyncProgress[] = [];
    const { result, clock } = await run((p) => phases.push(p));
    expect(result).toEqual({ messages: [] });
    const calls = db().bridge.calls;

    // Progress phases in order, the inbox's chunks reporting it ready.
    const order = phases.map((p) => p.phase).filter((p, i, all) => p !== all[i - 1]);
    expect(order[0]).toBe("folders");
    expect(order.slice(-3)).toEqual(["threading", "storing_threads", "done"]);
    expect(order).toContain("inbox_ready");
    expect(phases.findIndex((p) => p.phase === "inbox_ready")).toBeLessThan(phases.findIndex((p) => p.folder === "Sent"));

    // Folder order: inbox, Sent, Drafts, then the rest in the server's order.
    const searched = calls.filter((c) => c.name === "imap_search_folder").map((c) => (c.args as { folder: string }).folder);
    expect(searched.slice(0, 3)).toEqual(["INBOX", "Sent", "Drafts"]);
    expect(searched).not.toContain("Empty");
    expect(searched).toContain("All Mail");
    expect(searched).toContain("Projects.2024");
    // One pause per searched folder but the first; none for the empty folders.
    const searchedCount = searched.length;
    expect(clock.pauses).toEqual(Array(searchedCount - 1).fill(1000));

    // The inbox 25 per fetch, newest first; other folders in one fetch of up to 200.
    const fetches = calls.filter((c) => c.name === "imap_fetch_messages").map((c) => c.args as { folder: string; uids: number[] });
    const inbox = fetches.filter((f) => f.folder === "INBOX");
    expect(inbox.map((f) => f.uids.length)).toEqual([25, 25, 10]);
    const inboxUids = inbox.flatMap((f) => f.uids);
    expect(inboxUids).toEqual([...inboxUids].sort((a, b) => b - a));
    expect(fetches.filter((f) => f.folder !== "INBOX").every((f) => f.uids.length <= 200)).toBe(true);
    // One batch per chunk; the rest is labels, thread slices, provisional clean-up, state rows and marker.
    const batchesBeforeThreading = calls.findIndex((c, i) => i > 0 && c.name === "db_execute_batch" && calls[i - 1]?.name === "imap_fetch_messages");
    expect(batchesBeforeThreading).toBeGreaterThan(0);
    for (let i = 0; i < calls.length; i += 1) {
      if (calls[i]?.name === "imap_fetch_messages" && calls[i + 1]?.name === "imap_fetch_messages") {
        throw new Error(`chunk without its batch at call ${i}`);
      }
    }

    // State rows for searched folders only, with the search's UIDVALIDITY.
    const states = await folderStates();
    expect([...states.keys()].sort()).toEqual([...new Set(searched)].sort());
    const searches = calls.filter((c) => c.name === "imap_search_folder");
    expect(states.get("INBOX")?.last_uid).toBe(60);
    expect(states.get("INBOX")?.uidvalidity).toBeGreaterThan(0);
    expect(searches.length).toBe(searched.length);

    // Old messages counted, not stored; the undated one stored with the read time.
    const messages = await storedMessages();
    const inboxStored = messages.filter((m) => m.imap_folder === "INBOX");
    expect(inboxStored).toHaveLength(60 - OLD_MESSAGES);
    expect(out.lines).toContain("[imapSync] Folder INBOX: 60 UIDs, 60 fetched, 52 after date filter");
    // The host dates an unreadable Date header by its received time, so no row is dated 0.
    expect(messages.find((m) => m.message_id_header === "undated@example.org")?.date).toBe(1_765_700_000_000);
    expect(messages.every((m) => m.date > 0)).toBe(true);
    expect(messages.find((m) => m.subject === "Anonymous note")?.message_id_header).toBeNull();

    // Every message in an existing real thread whose row describes it; no provisional rows left.
    const threads = await storedThreads();
    const byId = new Map(threads.map((t) => [t.id, t]));
    expect(threads.every((t) => t.id.startsWith("imap-thread-"))).toBe(true);
    for (const m of messages) expect(byId.has(m.thread_id), m.id).toBe(true);
    const labelsLeft = await rows<{ n: number }>(
      "SELECT COUNT(*) AS n FROM thread_labels WHERE account_id = $1 AND thread_id NOT LIKE 'imap-thread-%'",
      [ACCOUNT],
    );
    expect(Number(labelsLeft[0]?.n)).toBe(0);

    // A chain: five inbox messages, one Sent reply, All Mail copies counted once.
    const chain1 = byId.get(makeImapThreadId("chain1-0@example.org"));
    expect(chain1).toMatchObject({ subject: "Topic 1", message_count: CHAIN_LENGTH + 1, is_read: 0 });
    expect(messages.filter((m) => m.thread_id === chain1?.id)).toHaveLength(CHAIN_LENGTH + 1 + 2);
    expect(await threadLabels(chain1?.id ?? "")).toEqual(["INBOX", "SENT", "UNREAD", "all-mail"]);
    const chain0 = byId.get(makeImapThreadId("chain0-0@example.org"));
    expect(chain0).toMatchObject({ message_count: CHAIN_LENGTH + 1, is_read: 1, snippet: expect.stringContaining("Topic 0") });
    expect(await threadLabels(chain0?.id ?? "")).toEqual(["INBOX", "SENT"]);
    expect(threads.length).toBe(CHAINS + 2 + 2 + 3 + 2);

    expect(await marker()).toBe(`imap-synced-${SYNC_NOW}`);
    expect(out.lines).toContain(`[imapSync] Stored ${messages.length} messages in ${threads.length} threads (found ${messages.length + OLD_MESSAGES} on server)`);
  });

  it("has the first inbox chunk in real threads at the first inbox_ready, and no inbox message in two threads after any chunk", async () => {
    const seen: Array<{ real: number; provisional: number; doubles: number }> = [];
    let checks = Promise.resolve();
    await accountFor(syncPeer());
    recordedClock();
    // Reads between the chunks: the listener runs while the engine waits for nothing, so the
    // host is asked from inside a wrapper that holds the next fetch until the read is done.
    let pending: Array<() => Promise<void>> = [];
    wrapHost(db().bridge, (name) => {
      if (name !== "imap_fetch_messages" && name !== "imap_search_folder") return undefined;
      const work = pending;
      pending = [];
      return work.length ? Promise.all(work.map((w) => w())).then(() => undefined) : undefined;
    });
    const snapshot = async () => {
      const inboxThreads = await rows<{ thread_id: string; n: number }>(
        `SELECT m.thread_id, COUNT(*) AS n FROM messages m WHERE m.account_id = $1 AND m.imap_folder = 'INBOX' GROUP BY m.thread_id`,
        [ACCOUNT],
      );
      const threads = await storedThreads();
      const ids = new Set(threads.map((t) => t.id));
      const msgs = await storedMessages();
      const perIdentifier = new Map<string, Set<string>>();
      for (const m of msgs.filter((x) => x.imap_folder === "INBOX" && x.message_id_header)) {
        const set = perIdentifier.get(m.message_id_header as string) ?? new Set();
        set.add(m.thread_id);
        perIdentifier.set(m.message_id_header as string, set);
      }
      seen.push({
        real: inboxThreads.filter((t) => t.thread_id.startsWith("imap-thread-") && ids.has(t.thread_id)).length,
        provisional: threads.filter((t) => !t.id.startsWith("imap-thread-")).length,
        doubles: inboxThreads.filter((t) => !ids.has(t.thread_id)).length,
      });
    };
    await imapInitialSync(ACCOUNT, 365, (p) => {
      if (p.phase === "inbox_ready") pending.push(snapshot);
    });
    await checks;
    expect(seen.length).toBeGreaterThan(0);
    expect(seen[0]?.real).toBeGreaterThan(0);
    for (const s of seen) expect(s).toMatchObject({ provisional: 0, doubles: 0 });
  });

  // The reading pane reads its thread again after an inbox report only when the report names it:
  // every thread the chunk's batch changed (its row, labels or messages) must be named.
  it.each<[string, () => Promise<DovecotPeer>]>([
    ["the sync mailbox", async () => syncPeer()],
    ["a reply read before its parent, moved into its parent's thread by the next chunk", () => startDovecotPeer(["--messages", "0"], SHIFTING)],
  ])("names in each inbox report every thread its chunk changed (%s)", async (_, mailbox) => {
    const peer = await mailbox();
    try {
      await accountFor(peer);
      recordedClock();
      const state = async () => {
        const out = new Map<string, string>();
        const add = (thread: string, what: unknown) => out.set(thread, `${out.get(thread) ?? ""}|${JSON.stringify(what)}`);
        for (const t of await storedThreads()) add(t.id, { ...t, created_at: null, updated_at: null });
        for (const l of await rows<{ thread_id: string; label_id: string }>(
          "SELECT thread_id, label_id FROM thread_labels WHERE account_id = $1 ORDER BY thread_id, label_id",
          [ACCOUNT],
        ))
          add(l.thread_id, l.label_id);
        for (const m of await rows<{ thread_id: string; id: string }>("SELECT thread_id, id FROM messages WHERE account_id = $1 ORDER BY id", [ACCOUNT]))
          add(m.thread_id, m.id);
        return out;
      };
      let before = new Map<string, string>();
      const unnamed: string[] = [];
      const named: number[] = [];
      let pending: Array<() => Promise<void>> = [];
      // The comparison runs before the next batch is written, so that it sees one chunk's changes.
      // A chunk's batch may go out before the one before it has answered: here each waits for
      // that answer and for the report it brings.
      const inner = db().bridge;
      let answered: Promise<unknown> = Promise.resolve();
      setBridgeForTests({
        invoke: (name, args) => {
          if (name !== "db_execute_batch") return inner.invoke(name, args);
          const before = answered;
          const answer = (async () => {
            await before;
            await new Promise((resolve) => setTimeout(resolve, 0));
            const work = pending;
            pending = [];
            for (const w of work) await w();
            return inner.invoke(name, args);
          })();
          answered = answer.catch(() => undefined);
          return answer;
        },
        onEvent: (handler) => inner.onEvent(handler),
      });
      await imapInitialSync(ACCOUNT, 365, (p) => {
        if (p.phase !== "inbox_ready") return;
        expect(p.threadIds).toBeDefined();
        named.push(p.threadIds?.length ?? 0);
        const threads = new Set(p.threadIds);
        pending.push(async () => {
          const after = await state();
          for (const id of new Set([...before.keys(), ...after.keys()]))
            if (before.get(id) !== after.get(id) && !threads.has(id)) unnamed.push(id);
          before = after;
        });
      });
      expect(named.length).toBeGreaterThan(1);
      expect(named.every((n) => n > 0)).toBe(true);
      expect(unnamed).toEqual([]);
    } finally {
      if (peer !== syncPeer()) await peer.stop();
    }
  });

  it.each([
    ["a local copy of sent mail stored during the run", false],
    ["a run that finds mail of an earlier run stored", true],
  ])("names no threads after %s", async (_, resumed) => {
    await accountFor(syncPeer());
    recordedClock();
    if (resumed) await imapInitialSync(ACCOUNT, 365);
    const reports: Array<readonly string[] | undefined> = [];
    await imapInitialSync(ACCOUNT, 365, (p) => {
      if (p.phase !== "inbox_ready") return;
      reports.push(p.threadIds);
      if (!resumed) noteLocalSentCopy();
    });
    expect(reports.length).toBeGreaterThan(2);
    // The first reports of a fresh run came before the copy.
    expect(reports.slice(resumed ? 0 : 2)).toEqual(reports.slice(resumed ? 0 : 2).map(() => undefined));
    if (!resumed) expect(reports.slice(0, 2).every((r) => r !== undefined && r.length > 0)).toBe(true);
  });

  /** Everything the run writes, without the rows' own time stamps (the runs may straddle a second). */
  async function storeContents(): Promise<Record<string, unknown[]>> {
    const stamps = new Set(["created_at", "updated_at"]);
    const table = async (sql: string) =>
      (await rows<Record<string, unknown>>(sql, [ACCOUNT])).map((r) => Object.fromEntries(Object.entries(r).filter(([k]) => !stamps.has(k))));
    // The search index by what it finds, and by SQLite's own check against the rows it indexes.
    await batchExecute([{ sql: "INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')", params: [] }]);
    return {
      messages: await table("SELECT * FROM messages WHERE account_id = $1 ORDER BY id"),
      threads: await table("SELECT * FROM threads WHERE account_id = $1 ORDER BY id"),
      labels: await table("SELECT * FROM thread_labels WHERE account_id = $1 ORDER BY thread_id, label_id"),
      attachments: await table("SELECT * FROM attachments WHERE account_id = $1 ORDER BY id"),
      folders: await table("SELECT * FROM folder_sync_state WHERE account_id = $1 ORDER BY folder_path"),
      account: await table("SELECT history_id FROM accounts WHERE id = $1"),
      senders: await table("SELECT * FROM message_senders WHERE $1 IS NOT NULL ORDER BY address, name, named"),
      found: await table(
        "SELECT m.id FROM messages_fts f JOIN messages m ON m.rowid = f.rowid WHERE messages_fts MATCH 'Topic' AND m.account_id = $1 ORDER BY m.id",
      ),
    };
  }

  // A conversation whose reply names only its parent, under 24 newer notes: a run reads the reply
  // in the inbox's first chunk, under its parent's name, and its parent and first message next.
  const plan = (k: number, references: string[], subject: string) =>
    layoutMessage({ messageId: `plan${k}@example.org`, references, subject, date: SYNC_NOW - 4 * 86_400_000 + k * 3_600_000 });
  const NOTE = (i: number) => ({ messageId: `note${i}@example.org`, subject: `Note ${i}`, date: SYNC_NOW - 3 * 86_400_000 + i * 60_000 });
  const SHIFTING = {
    folders: [
      {
        name: "INBOX",
        messages: [
          plan(0, [], "Plan"),
          plan(1, ["plan0@example.org"], "Re: Plan"),
          plan(2, ["plan1@example.org"], "Re: Plan"),
          ...Array.from({ length: 24 }, (_, i) => layoutMessage(NOTE(i))),
        ],
      },
    ],
  };

  it.each<[string, () => Promise<DovecotPeer>, ((config: ImapConfig) => Promise<void>) | null]>([
    ["the same mailbox", async () => syncPeer(), null],
    [
      // The reply was stored under its parent's name; with one more message on the server it is
      // read again in the same chunk as its parent and first message, in the first message's thread.
      "new mail meanwhile, so that the chunks are cut differently",
      () => startDovecotPeer(["--messages", "0"], SHIFTING),
      (config) => appendImapMessage(config, "INBOX", Buffer.from(rawMessage(NOTE(24))).toString("base64url")),
    ],
  ])("leaves, after a run cut once the inbox's newest chunk is stored and a run started again (%s), the store of an uncut run", async (_, mailbox, meanwhile) => {
    const peer = await mailbox();
    const own = peer !== syncPeer();
    // The program ends as a kill or a power cut ends it: right after the first chunk's batch is
    // committed, with the second chunk's fetch already on its way. A second chunk's batch sent
    // before the first has answered is held back until the kill, so it never reaches the host.
    const binary = hostdPath() as string;
    const dataDir = await migratedDataDir();
    const first = new HostdBridge(binary, dataDir);
    let second: HostdBridge | undefined;
    let chunkAnswered: Promise<unknown> | null = null;
    try {
      setBridgeForTests({
        invoke: async (name, args) => {
          const chunk = name === "db_execute_batch" && args.includes("INSERT INTO messages");
          if (chunk && chunkAnswered) {
            await chunkAnswered.catch(() => undefined);
            throw "dariv-hostd was killed";
          }
          const answering = first.invoke(name, args);
          if (chunk) chunkAnswered = answering;
          const answer = await answering;
          if (chunk) first.killHard();
          return answer;
        },
        onEvent: () => undefined,
      });
      resetDbForTests();
      await accountFor(peer);
      recordedClock();
      await imapInitialSync(ACCOUNT, 365).catch(() => undefined);
      const fetched = first.calls.filter((c) => c.name === "imap_fetch_messages").map((c) => (c.args as { uids: number[] }).uids);
      const newest = fetched[0] ?? [];
      expect(newest).toEqual([...newest].sort((a, b) => b - a));
      expect(newest).toHaveLength(25);

      second = new HostdBridge(binary, dataDir);
      setBridgeForTests(second);
      resetDbForTests();
      // The newest chunk is there in real threads; nothing says the inbox was read through, so
      // the next run reads it whole again.
      const kept = await storedMessages();
      expect(kept.length).toBeGreaterThan(0);
      expect(kept.every((m) => m.imap_folder === "INBOX" && newest.includes(m.imap_uid))).toBe(true);
      expect(kept.every((m) => m.thread_id.startsWith("imap-thread-"))).toBe(true);
      expect(await folderStates()).toEqual(new Map());
      expect(await marker()).toBeNull();
      if (own) expect(kept.find((m) => m.message_id_header === "plan2@example.org")?.thread_id).toBe(makeImapThreadId("plan1@example.org"));

      const account = (await rows<DbAccount>("SELECT * FROM accounts WHERE id = $1", [ACCOUNT]))[0] as DbAccount;
      await meanwhile?.(buildImapConfig({ ...account, imap_password: peer.password }));
      await imapInitialSync(ACCOUNT, 365);
      const restarted = await storeContents();

      setBridgeForTests(db().bridge);
      resetDbForTests();
      await accountFor(peer);
      await imapInitialSync(ACCOUNT, 365);
      expect(restarted).toEqual(await storeContents());
      if (own) expect(restarted.threads).toHaveLength(1 + 25);
    } finally {
      setBridgeForTests(db().bridge);
      resetDbForTests();
      await second?.close();
      await first.close();
      if (own) await peer.stop();
    }
  });

  it("stores nothing of the inbox after a chunk whose batch failed, though the next chunk's batch went out before the answer, and the next run leaves the store of a run without the failure", async () => {
    const binary = hostdPath() as string;
    const failing = new HostdBridge(binary, await migratedDataDir());
    try {
      setBridgeForTests(failing);
      resetDbForTests();
      await accountFor(syncPeer());
      recordedClock();
      // The inbox's chunks are UIDs 60–36, 35–11 and 10–1: the second fails inside the host.
      const failure = "CREATE TRIGGER fail_chunk BEFORE INSERT ON messages WHEN NEW.imap_folder = 'INBOX' AND NEW.imap_uid = 20 BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END";
      await batchExecute([{ sql: failure, params: [] }]);
      // The second chunk's answer is held until the third chunk's batch has been sent.
      const outcomes: string[] = [];
      let thirdSent!: () => void;
      const third = new Promise<void>((resolve) => {
        thirdSent = resolve;
      });
      let secondDelivered = false;
      let sentBeforeSecondAnswer = false;
      setBridgeForTests({
        invoke: async (name, args) => {
          const chunk = name === "db_execute_batch" && args.includes("INSERT INTO messages") && args.includes('"INBOX"');
          if (!chunk) return failing.invoke(name, args);
          const n = outcomes.push("sent");
          if (n === 3) {
            sentBeforeSecondAnswer = !secondDelivered;
            thirdSent();
          }
          const answer = failing.invoke(name, args).then(
            (a) => {
              outcomes[n - 1] = "stored";
              return a;
            },
            (e: unknown) => {
              outcomes[n - 1] = String(e);
              throw e;
            },
          );
          if (n !== 2) return answer;
          await answer.catch(() => undefined);
          await Promise.race([third, new Promise((resolve) => setTimeout(resolve, 5000))]);
          secondDelivered = true;
          return answer;
        },
        onEvent: () => undefined,
      });
      const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
      await imapInitialSync(ACCOUNT, 365);
      const logged = errors.mock.calls.map((c) => String(c[0]));
      errors.mockRestore();
      expect(sentBeforeSecondAnswer).toBe(true);
      expect(outcomes).toEqual([
        "stored",
        expect.stringMatching(/^SQL error: disk I\/O error — INSERT INTO messages/),
        expect.stringMatching(/^SQL error: an earlier batch of its chain failed — /),
      ]);
      expect(logged).toContain("[imapSync] Failed to sync folder INBOX:");
      const inbox = (await storedMessages()).filter((m) => m.imap_folder === "INBOX").map((m) => m.imap_uid);
      inbox.sort((a, b) => a - b);
      expect((await folderStates()).has("INBOX")).toBe(false);
      // Every stored message is in a stored thread.
      expect(await rows("SELECT m.id FROM messages m LEFT JOIN threads t ON t.id = m.thread_id WHERE t.id IS NULL")).toEqual([]);

      setBridgeForTests(failing);
      await batchExecute([{ sql: "DROP TRIGGER fail_chunk", params: [] }]);
      await imapInitialSync(ACCOUNT, 365);
      const again = await storeContents();

      setBridgeForTests(db().bridge);
      resetDbForTests();
      await accountFor(syncPeer());
      await imapInitialSync(ACCOUNT, 365);
      expect(again).toEqual(await storeContents());
      // The failed run kept exactly the first chunk's messages within the window.
      const firstChunk = (await storedMessages()).filter((m) => m.imap_folder === "INBOX" && m.imap_uid >= 36).map((m) => m.imap_uid);
      expect(inbox).toEqual(firstChunk.sort((a, b) => a - b));
      expect(inbox.length).toBeGreaterThan(0);
    } finally {
      setBridgeForTests(db().bridge);
      resetDbForTests();
      await failing.close();
    }
  });

  it("stores no slice of threads after one that failed, though the next slice's batch went out before the answer", async () => {
    const peer = await startDovecotPeer(["--messages", "250"]);
    try {
      await accountFor(peer);
      recordedClock();
      const inner = db().bridge;
      let phase = "";
      // The final threading's second slice of 100 threads fails inside the host, its answer held
      // until the third slice's batch has been sent.
      const trap = [
        "CREATE TABLE written (n INTEGER)",
        "INSERT INTO written VALUES (0)",
        "CREATE TRIGGER fail_slice BEFORE INSERT ON threads BEGIN UPDATE written SET n = n + 1; SELECT RAISE(ABORT, 'disk I/O error') WHERE (SELECT n FROM written) > 150; END",
      ];
      let slices = 0;
      let thirdSent!: () => void;
      const third = new Promise<void>((resolve) => {
        thirdSent = resolve;
      });
      let secondDelivered = false;
      let sentBeforeSecondAnswer = false;
      const reported: number[] = [];
      setBridgeForTests({
        invoke: async (name, args) => {
          if (name !== "db_execute_batch" || phase !== "storing_threads" || !args.includes("INSERT INTO threads")) return inner.invoke(name, args);
          slices += 1;
          const n = slices;
          if (n === 3) {
            sentBeforeSecondAnswer = !secondDelivered;
            thirdSent();
          }
          const answer = inner.invoke(name, args);
          if (n !== 2) return answer;
          await answer.catch(() => undefined);
          await Promise.race([third, new Promise((resolve) => setTimeout(resolve, 5000))]);
          secondDelivered = true;
          return answer;
        },
        onEvent: (handler) => inner.onEvent(handler),
      });
      const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
      const run = imapInitialSync(ACCOUNT, 365, (p) => {
        if (p.phase === "storing_threads" && phase !== "storing_threads") {
          phase = p.phase;
          // Queued before the first slice, which waits for it.
          void batchExecute(trap.map((sql) => ({ sql, params: [] })));
        }
        if (p.phase === "storing_threads" && p.current > 0) reported.push(p.current);
      });
      await expect(run).rejects.toMatch(/^SQL error: disk I\/O error — INSERT INTO threads/);
      errors.mockRestore();
      expect(sentBeforeSecondAnswer).toBe(true);
      expect(reported).toEqual([100]);
      // The first slice's 100 rows counted; neither the failed slice's nor the refused third's.
      expect(await rows("SELECT n FROM written")).toEqual([{ n: 100 }]);
    } finally {
      setBridgeForTests(db().bridge);
      await peer.stop();
    }
  });

  it("writes a thread archived here a minute ago without INBOX", async () => {
    const archived = makeImapThreadId("chain3-0@example.org");
    markRecentlyArchived(ACCOUNT, archived);
    await run();
    expect(await threadLabels(archived)).not.toContain("INBOX");
    expect(await threadLabels(makeImapThreadId("chain4-0@example.org"))).toContain("INBOX");
  });

  it("moves new mail of a thread with pending local operations into it without writing the thread row", async () => {
    const busy = makeImapThreadId("chain5-0@example.org");
    await (await import("../../core/db/batchExecute")).batchExecute([
      {
        sql: `INSERT INTO accounts (id, email, provider) VALUES ('other', 'o@example.org', 'imap')`,
        params: [],
      },
    ]);
    await accountFor(syncPeer());
    await (await import("../../core/db/batchExecute")).batchExecute([
      {
        sql: `INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ('op1', $1, 'archive', $2, '{}', 'executing')`,
        params: [ACCOUNT, busy],
      },
    ]);
    recordedClock();
    await imapInitialSync(ACCOUNT, 365);
    expect(out.lines).toContain(`[imapSync] Skipping thread ${busy}: has 1 pending local ops`);
    const messages = await storedMessages();
    const inChain = messages.filter((m) => m.message_id_header?.startsWith("chain5-"));
    expect(inChain.length).toBe(CHAIN_LENGTH);
    expect(inChain.every((m) => m.thread_id === busy)).toBe(true);
    // The early inbox threading wrote the row; the final write left it, and no provisional row remains.
    const threads = await storedThreads();
    expect(threads.some((t) => t.id === inChain[0]?.id)).toBe(false);
  });

  it("marks the account synced when every fetched message fell outside the window", async () => {
    // Received yesterday, dated two years ago: found by the search, dropped by the date filter.
    const old = await startDovecotPeer(["--messages", "0"], {
      folders: [{ name: "INBOX", messages: [layoutMessage({ messageId: "ancient@example.org", subject: "Ancient", date: SYNC_NOW - 730 * 86_400_000 })] }],
    });
    try {
      await accountFor(old);
      recordedClock();
      await imapInitialSync(ACCOUNT, 365);
      expect(await storedMessages()).toEqual([]);
      expect(out.lines).toContain("[imapSync] Folder INBOX: 1 UIDs, 1 fetched, 0 after date filter");
      expect(out.lines.some((l) => l.includes("NOT marking sync as complete"))).toBe(false);
      expect(await marker()).toBe(`imap-synced-${SYNC_NOW}`);
    } finally {
      await old.stop();
    }
  });

  it("refuses an unknown account", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await expect(imapInitialSync("nobody")).rejects.toThrow("Account nobody not found");
  });
});
