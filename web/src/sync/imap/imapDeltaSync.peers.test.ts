/**
 * The delta sync against Dovecot through `dariv-hostd`: each case makes one change on a server
 * the initial sync has read, then runs the delta.
 */
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { contactIndexingIdle } from "../../core/data/messages";
import { getDb } from "../../core/db/database";
import { markRecentlyArchived, resetRecentArchivesForTests, unmarkRecentlyArchived } from "../../core/data/recentArchives";
import { migratedHostd, useDbPeer, type DbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, nextMailbox, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { appendImapMessage, createImapFolder, setImapFlags } from "./imapCommands";
import { inlineCategorizationIdle, setInlineCategorizerForTests, type InlineCategorizer } from "./imapDeltaSync";
import { imapDeltaSync, imapInitialSync, setSyncClockForTests, type DeltaSyncResult } from "./imapSync";
import { makeImapThreadId } from "./imapThreading";
import type { ImapConfig } from "./imapTypes";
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
  type StoredMessageRow,
} from "./__fixtures__/syncHarness";
import { CHAIN_LENGTH, SYNC_NOW, rawMessage, syncLayout, type MailSpec } from "./__fixtures__/syncMailbox";

const unavailable = imapPeersUnavailable();
const HOUR = 3_600_000;

const append = (config: ImapConfig, folder: string, spec: MailSpec, seen = false) =>
  appendImapMessage(config, folder, Buffer.from(rawMessage(spec)).toString("base64url"), seen ? "(\\Seen)" : null);

const newReply = (c: number, id: string): MailSpec => ({
  messageId: id,
  references: Array.from({ length: CHAIN_LENGTH }, (_, i) => `chain${c}-${i}@example.org`),
  subject: `Re: Topic ${c}`,
  date: SYNC_NOW - HOUR,
});

interface Ctx {
  peer: DovecotPeer;
  dir: string;
  config: ImapConfig;
  bridge: DbPeer["bridge"];
  lines: string[];
  errors: string[];
  /** Calls made by the delta run(s) only. */
  deltaCalls(): Array<{ name: string; args: unknown }>;
  delta(): Promise<DeltaSyncResult>;
}

interface Scenario {
  name: string;
  /** The delta's clock; an hour after the initial sync when absent. */
  now?: number;
  /** The change on the server (and locally) after the initial sync. */
  change(ctx: Ctx): Promise<void>;
  check(ctx: Ctx, result: DeltaSyncResult, before: StoredMessageRow[]): Promise<void>;
}

function setUidValidity(ctx: Ctx, folder: string, value: number): void {
  execFileSync("doveadm", ["-c", path.join(ctx.dir, "dovecot.conf"), "mailbox", "update", "-u", ctx.peer.user, "--uid-validity", String(value), folder]);
}

const threadOf = (id: string) => makeImapThreadId(id);

const SCENARIOS: Scenario[] = [
  {
    name: "a message appended to INBOX is found by one delta check, stored and returned, and the marker written",
    async change(ctx) {
      await append(ctx.config, "INBOX", { messageId: "fresh@example.org", subject: "Fresh news", date: SYNC_NOW - HOUR });
    },
    async check(ctx, result) {
      const calls = ctx.deltaCalls();
      expect(calls.filter((c) => c.name === "imap_delta_check")).toHaveLength(1);
      const asked = (calls.find((c) => c.name === "imap_delta_check")?.args as { folders: Array<{ folder: string }> }).folders;
      expect(asked.map((f) => f.folder)).toEqual(expect.arrayContaining(["INBOX", "Sent", "Drafts", "All Mail", "Projects.2024"]));
      expect(calls.some((c) => c.name === "imap_get_folder_status")).toBe(false);
      expect(result.messages.map((m) => m.subject)).toEqual(["Fresh news"]);
      expect(result.messages[0]?.threadId).toBe(threadOf("fresh@example.org"));
      expect(await threadLabels(threadOf("fresh@example.org"))).toEqual(["INBOX", "UNREAD"]);
      expect(await marker()).toBe(`imap-synced-${SYNC_NOW + HOUR}`);
      expect((await folderStates()).get("INBOX")?.last_uid).toBe(61);
    },
  },
  {
    name: "a reply to a stored conversation joins its thread, whose row describes all its messages with the labels' union",
    async change(ctx) {
      await append(ctx.config, "Projects.2024", newReply(3, "late-reply@example.org"));
    },
    async check() {
      const id = threadOf("chain3-0@example.org");
      const thread = (await storedThreads()).find((t) => t.id === id);
      // Five inbox messages and the new one; the new one unread.
      expect(thread).toMatchObject({ message_count: CHAIN_LENGTH + 1, subject: "Topic 3", is_read: 0, last_message_at: SYNC_NOW - HOUR });
      expect(thread?.snippet).toContain("Topic 3");
      expect(await threadLabels(id)).toEqual(["INBOX", "UNREAD", "folder-Projects.2024"]);
    },
  },
  {
    name: "a folder created after the initial sync is searched by date and recorded; one created empty is not searched",
    async change(ctx) {
      await createImapFolder(ctx.config, "Receipts");
      await createImapFolder(ctx.config, "Nothing");
      await append(ctx.config, "Receipts", { messageId: "receipt@example.org", subject: "Receipt", date: SYNC_NOW - HOUR }, true);
    },
    async check(ctx, result) {
      const searched = ctx.deltaCalls().filter((c) => c.name === "imap_search_folder").map((c) => (c.args as { folder: string }).folder);
      expect(searched).toEqual(["Receipts"]);
      const states = await folderStates();
      expect(states.get("Receipts")?.last_uid).toBe(1);
      expect(states.has("Nothing")).toBe(false);
      expect(result.messages.map((m) => m.labelIds[0])).toEqual(["folder-Receipts"]);
    },
  },
  {
    name: "a UIDVALIDITY change replaces the folder's rows, and fails queued actions by the old UIDs",
    async change(ctx) {
      const sent = (await storedMessages()).filter((m) => m.imap_folder === "Sent");
      await batchExecute([
        {
          sql: `INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES
                ('del', $1, 'permanentDelete', $2, $3, 'pending'), ('other', $1, 'archive', 'x', $4, 'pending')`,
          params: [
            ACCOUNT,
            sent[0]?.thread_id,
            JSON.stringify({ threadId: sent[0]?.thread_id, messageIds: [sent[0]?.id] }),
            JSON.stringify({ threadId: "x", messageIds: [`imap-${ACCOUNT}-Sent-Old-1`] }),
          ],
        },
      ]);
      setUidValidity(ctx, "Sent", 777);
    },
    async check(ctx, result, before) {
      expect(ctx.lines.some((l) => /^UIDVALIDITY changed for folder Sent \(was \d+, now 777\)\. Doing full resync of this folder\.$/.test(l))).toBe(true);
      expect((await folderStates()).get("Sent")?.uidvalidity).toBe(777);
      expect(result.messages.filter((m) => m.id.includes("-Sent-"))).toHaveLength(3);
      const after = await storedMessages();
      // Same ids (the UIDs were kept), each back in its conversation.
      const sentBefore = before.filter((m) => m.imap_folder === "Sent").map((m) => [m.id, m.thread_id]);
      expect(after.filter((m) => m.imap_folder === "Sent").map((m) => [m.id, m.thread_id])).toEqual(sentBefore);
      const ops = await rows<{ id: string; status: string; error_message: string | null }>(
        "SELECT id, status, error_message FROM pending_operations ORDER BY id",
      );
      expect(ops).toEqual([
        { id: "del", status: "failed", error_message: "The folder was reset on the server" },
        { id: "other", status: "pending", error_message: null },
      ]);
    },
  },
  {
    name: "a UIDVALIDITY change whose date search is empty leaves row and messages, and is reported again",
    // Two years on: the window holds nothing of the folder.
    now: SYNC_NOW + 730 * 24 * HOUR,
    async change(ctx) {
      setUidValidity(ctx, "Drafts", 555);
    },
    async check(ctx, _result, before) {
      const states = await folderStates();
      expect(states.get("Drafts")?.uidvalidity).not.toBe(555);
      expect((await storedMessages()).filter((m) => m.imap_folder === "Drafts")).toEqual(before.filter((m) => m.imap_folder === "Drafts"));
      ctx.lines.length = 0;
      await ctx.delta();
      expect(ctx.lines.filter((l) => l.startsWith("UIDVALIDITY changed for folder Drafts"))).toHaveLength(1);
    },
  },
  {
    name: "a rejected delta check falls back to per-folder status and UID fetches",
    async change(ctx) {
      let rejected = false;
      wrapHost(ctx.bridge, (name) => {
        if (name !== "imap_delta_check" || rejected) return undefined;
        rejected = true;
        return "connection lost";
      });
      await append(ctx.config, "INBOX", { messageId: "fallback@example.org", subject: "Via fallback", date: SYNC_NOW - HOUR });
    },
    async check(ctx, result) {
      const calls = ctx.deltaCalls();
      const known = (await folderStates()).size;
      expect(calls.filter((c) => c.name === "imap_get_folder_status")).toHaveLength(known);
      expect(calls.filter((c) => c.name === "imap_fetch_new_uids")).toHaveLength(known);
      expect(ctx.lines.some((l) => l.startsWith("[imapSync] Batch delta check failed, falling back to per-folder:"))).toBe(true);
      expect(result.messages.map((m) => m.subject)).toEqual(["Via fallback"]);
    },
  },
  {
    name: "a failed store leaves the folder rows where they were, and the next run stores the messages",
    async change(ctx) {
      let failed = false;
      wrapHost(ctx.bridge, (name, args) => {
        if (name !== "db_execute_batch" || failed || !JSON.stringify(args).includes("INSERT INTO messages")) return undefined;
        failed = true;
        return "disk I/O error";
      });
      await append(ctx.config, "INBOX", { messageId: "retry@example.org", subject: "Stored later", date: SYNC_NOW - HOUR });
    },
    async check(ctx, result) {
      expect(result).toBeUndefined();
      expect((await folderStates()).get("INBOX")?.last_uid).toBe(60);
      const second = await ctx.delta();
      expect(second.messages.map((m) => m.subject)).toEqual(["Stored later"]);
      expect((await folderStates()).get("INBOX")?.last_uid).toBe(61);
    },
  },
  {
    name: "\\Seen set elsewhere is taken, the thread read when nothing else is unread; \\Flagged elsewhere is not",
    async change(ctx) {
      // UIDs in layout order: chain c message k is c * 5 + k + 1.
      await setImapFlags(ctx.config, "INBOX", [2 * CHAIN_LENGTH + CHAIN_LENGTH], ["\\Seen"], true);
      await setImapFlags(ctx.config, "INBOX", [3 * CHAIN_LENGTH + 1], ["\\Flagged"], true);
    },
    async check(ctx, result) {
      expect(result.messages).toEqual([]);
      const msgs = await storedMessages();
      expect(msgs.find((m) => m.message_id_header === "chain2-4@example.org")?.is_read).toBe(1);
      const threads = await storedThreads();
      expect(threads.find((t) => t.id === threadOf("chain2-0@example.org"))).toMatchObject({ is_read: 1 });
      expect(threads.find((t) => t.id === threadOf("chain3-0@example.org"))).toMatchObject({ is_read: 0, is_starred: 0 });
      // The label rows are the sync's writes only.
      expect(await threadLabels(threadOf("chain2-0@example.org"))).toContain("UNREAD");
      expect(ctx.lines).toContain("[imapSync] Reconciled 1 flag change(s) from server");
    },
  },
  {
    name: "a new message in INBOX and its copy in All Mail are both stored in one thread with both labels, counted once",
    async change(ctx) {
      const spec: MailSpec = { messageId: "twice@example.org", subject: "Seen twice", date: SYNC_NOW - HOUR };
      await append(ctx.config, "INBOX", spec);
      await append(ctx.config, "All Mail", spec);
    },
    async check(_ctx, result) {
      const id = threadOf("twice@example.org");
      expect(result.messages.map((m) => m.threadId)).toEqual([id, id]);
      expect((await storedMessages()).filter((m) => m.thread_id === id)).toHaveLength(2);
      expect((await storedThreads()).find((t) => t.id === id)?.message_count).toBe(1);
      expect(await threadLabels(id)).toEqual(["INBOX", "UNREAD", "all-mail"]);
    },
  },
  {
    name: "a new reply in a thread with a pending local operation is stored; thread row and labels stay",
    async change(ctx) {
      await batchExecute([
        {
          sql: "INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ('op', $1, 'archive', $2, '{}', 'pending')",
          params: [ACCOUNT, threadOf("chain4-0@example.org")],
        },
      ]);
      await append(ctx.config, "INBOX", newReply(4, "busy-reply@example.org"));
    },
    async check(ctx, result) {
      const id = threadOf("chain4-0@example.org");
      expect(result.messages.map((m) => m.threadId)).toEqual([id]);
      expect((await storedMessages()).find((m) => m.message_id_header === "busy-reply@example.org")?.thread_id).toBe(id);
      expect((await storedThreads()).find((t) => t.id === id)?.message_count).toBe(CHAIN_LENGTH);
      expect(ctx.lines).toContain(`[imapSync] Skipping thread ${id}: has 1 pending local ops`);
    },
  },
  {
    name: "a thread put back into the inbox while the run is under way keeps INBOX; one archived meanwhile does not get it",
    async change(ctx) {
      const putBack = threadOf("chain4-0@example.org");
      const archivedNow = threadOf("leaving@example.org");
      markRecentlyArchived(ACCOUNT, putBack);
      // The user's undo and archive land after the run has begun, before it writes the threads.
      let landed = false;
      wrapHost(ctx.bridge, (name, args) => {
        if (landed || !name.includes("select") || !JSON.stringify(args).includes("pending_operations")) return undefined;
        landed = true;
        unmarkRecentlyArchived(ACCOUNT, putBack);
        markRecentlyArchived(ACCOUNT, archivedNow);
        return undefined;
      });
      await append(ctx.config, "INBOX", newReply(4, "back-reply@example.org"));
      await append(ctx.config, "INBOX", { messageId: "leaving@example.org", subject: "Leaving", date: SYNC_NOW - HOUR });
    },
    async check() {
      expect(await threadLabels(threadOf("chain4-0@example.org"))).toContain("INBOX");
      expect(await threadLabels(threadOf("leaving@example.org"))).not.toContain("INBOX");
    },
  },
  {
    name: "the server's copy of a sent message replaces its local copy",
    async change(ctx) {
      await batchExecute([
        { sql: "INSERT INTO threads (id, account_id, subject, message_count) VALUES ('local-t', $1, 'Out', 1)", params: [ACCOUNT] },
        {
          sql: `INSERT INTO messages (id, account_id, thread_id, subject, date, message_id_header) VALUES
                ('imap-sent-1', $1, 'local-t', 'Out', 1, '<outgoing@example.org>')`,
          params: [ACCOUNT],
        },
      ]);
      await append(ctx.config, "Sent", { messageId: "outgoing@example.org", subject: "Out", date: SYNC_NOW - HOUR }, true);
    },
    async check() {
      const msgs = await storedMessages();
      expect(msgs.filter((m) => m.message_id_header?.includes("outgoing@example.org")).map((m) => m.id)).toEqual([`imap-${ACCOUNT}-Sent-4`]);
      expect((await storedThreads()).some((t) => t.id === "local-t")).toBe(false);
    },
  },
  {
    name: "nothing new: empty list, no marker write, flags reconciled, orphans swept, the \\Noselect parent passed over",
    async change() {
      await batchExecute([{ sql: "INSERT INTO threads (id, account_id, subject) VALUES ('orphan', $1, 'x')", params: [ACCOUNT] }]);
    },
    async check(ctx, result) {
      expect(result.messages).toEqual([]);
      expect(await marker()).toBe(`imap-synced-${SYNC_NOW}`);
      const calls = ctx.deltaCalls();
      expect(calls.filter((c) => c.name === "imap_fetch_flags").length).toBe((await folderStates()).size);
      expect(calls.some((c) => c.name === "imap_search_folder")).toBe(false);
      expect((await storedThreads()).some((t) => t.id === "orphan")).toBe(false);
      expect(ctx.lines).toContain("[imapSync] swept 1 orphan thread(s)");
    },
  },
];

describe.skipIf(unavailable)("imapDeltaSync against Dovecot", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  const out = captureConsole();
  afterEach(() => {
    setSyncClockForTests();
    setInlineCategorizerForTests();
    resetRecentArchivesForTests();
  });

  // One server for the file, a fresh mailbox (a user of its own) for each case.
  let dir = "";
  let server: DovecotPeer | undefined;
  let mailbox: () => DovecotPeer;
  beforeAll(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-delta-"));
    const users = String(SCENARIOS.length + 2);
    server = await startDovecotPeer(["--messages", "0", "--special-use", "--users", users, "--dir", dir], syncLayout());
    mailbox = nextMailbox(server);
  }, 120_000);
  afterAll(async () => {
    await server?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  async function prepared(): Promise<Ctx & { stop(): Promise<void> }> {
    const peer = mailbox();
    await accountFor(peer);
    recordedClock();
    await imapInitialSync(ACCOUNT, 365);
    const from = db().bridge.calls.length;
    const errors: string[] = [];
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
      errors.push(args.map(String).join(" "));
    });
    const ctx: Ctx = {
      peer,
      dir,
      config: imapConfigOf(peer),
      bridge: db().bridge as Ctx["bridge"],
      lines: out.lines,
      errors,
      deltaCalls: () => db().bridge.calls.slice(from),
      delta: () => imapDeltaSync(ACCOUNT, 365),
    };
    return {
      ...ctx,
      stop: () => peer.stop(),
    };
  }

  it.each(SCENARIOS.map((s) => [s.name, s] as const))("%s", async (_name, scenario) => {
    const ctx = await prepared();
    try {
      const before = await storedMessages();
      await scenario.change(ctx);
      recordedClock(scenario.now ?? SYNC_NOW + HOUR);
      ctx.lines.length = 0;
      let result: DeltaSyncResult | undefined;
      try {
        result = await ctx.delta();
      } catch (e) {
        if (!scenario.name.startsWith("a failed store")) throw e;
      }
      await scenario.check(ctx, result as DeltaSyncResult, before);
    } finally {
      await inlineCategorizationIdle();
      await ctx.stop();
    }
  });

  it("categorises new inbox threads without a category row inline, skipping those with one and going on after a failure", async () => {
    const ctx = await prepared();
    try {
      const categories = new Map<string, string>([[threadOf("kept@example.org"), "Updates"]]);
      const asked: string[] = [];
      const pipeline: InlineCategorizer = {
        getThreadCategoryWithManual: async (_a, threadId) => {
          const category = categories.get(threadId);
          return category ? { category, isManual: true } : null;
        },
        categorizeThread: async (input) => {
          asked.push(input.subject);
          if (input.subject === "Breaks") throw new Error("classifier down");
          return { category: "Promotions" };
        },
        setThreadCategory: async (_a, threadId, category) => {
          categories.set(threadId, category);
        },
      };
      setInlineCategorizerForTests(async () => pipeline);
      const events = vi.fn();
      window.addEventListener("dariv-categories-changed", events);
      for (const [id, subject] of [
        ["kept@example.org", "Kept"],
        ["breaks@example.org", "Breaks"],
        ["fresh-cat@example.org", "Fresh"],
      ] as const) {
        await append(ctx.config, "INBOX", { messageId: id, subject, date: SYNC_NOW - HOUR });
      }
      await append(ctx.config, "Projects.2024", { messageId: "not-inbox@example.org", subject: "Elsewhere", date: SYNC_NOW - HOUR });
      await ctx.delta();
      await inlineCategorizationIdle();
      window.removeEventListener("dariv-categories-changed", events);
      expect(asked.sort()).toEqual(["Breaks", "Fresh"]);
      expect(categories.get(threadOf("fresh-cat@example.org"))).toBe("Promotions");
      expect(categories.get(threadOf("kept@example.org"))).toBe("Updates");
      expect(events).toHaveBeenCalledTimes(1);
      expect(ctx.errors.some((l) => l.startsWith(`[imapSync] inline categorize failed for ${threadOf("breaks@example.org")}:`))).toBe(true);
    } finally {
      await ctx.stop();
    }
  });

  it("with the real categoriser, new inbox threads get computed rows and the lists are told", async () => {
    const ctx = await prepared();
    try {
      const events = vi.fn();
      window.addEventListener("dariv-categories-changed", events);
      for (const [id, from, subject] of [
        ["cat-auto@example.org", "Alerts <noreply@alerts-example.org>", "Your weekly report"],
        ["cat-promo@example.org", "Shop <deals@shop-example.org>", "Spring sale"],
        ["cat-person@example.org", "Ann Example <ann@example.org>", "Lunch tomorrow?"],
      ] as const) {
        await append(ctx.config, "INBOX", { messageId: id, from, subject, date: SYNC_NOW - HOUR });
      }
      await append(ctx.config, "Projects.2024", { messageId: "cat-elsewhere@example.org", from: "noreply@x-example.org", subject: "Elsewhere", date: SYNC_NOW - HOUR });
      await ctx.delta();
      await inlineCategorizationIdle();
      window.removeEventListener("dariv-categories-changed", events);
      const rows = await (await getDb()).select<{ thread_id: string; category: string; is_manual: number }>(
        "SELECT thread_id, category, is_manual FROM thread_categories WHERE account_id = $1",
        [ACCOUNT],
      );
      const byThread = Object.fromEntries(rows.map((r) => [r.thread_id, [r.category, r.is_manual]]));
      expect(byThread[threadOf("cat-auto@example.org")]).toEqual(["Updates", 0]);
      expect(byThread[threadOf("cat-promo@example.org")]).toEqual(["Promotions", 0]);
      expect(byThread[threadOf("cat-person@example.org")]).toEqual(["Primary", 0]);
      expect(byThread[threadOf("cat-elsewhere@example.org")]).toBeUndefined();
      expect(events).toHaveBeenCalledTimes(1);
    } finally {
      await ctx.stop();
    }
  });
});
