/**
 * The local mailbox converges with the server. After the initial sync a second IMAP client
 * deletes, moves, marks and adds mail and replaces a folder; one delta run later every folder holds
 * the server's messages with the server's read marks, nothing twice, no thread left empty. Run
 * against a Dovecot with QRESYNC, one with CONDSTORE alone and one that announces neither, and
 * across a host killed in the middle of a run.
 */
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { resetDbForTests } from "../../core/db/database";
import { contactIndexingIdle } from "../../core/data/messages";
import { setBridgeForTests } from "../../host";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, nextMailbox, startDovecotPeer, type DovecotPeer, type MailboxLayout } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { appendImapMessage, deleteImapMessages, fetchImapFlags, fetchImapMessages, moveImapMessages, searchImapFolder, setImapFlags } from "./imapCommands";
import { inlineCategorizationIdle } from "./imapDeltaSync";
import { PRESENT_LIST_INTERVAL_MS, resetFolderChangesForTests } from "./imapFolderChanges";
import { imapDeltaSync, imapInitialSync } from "./imapSync";
import { computeSinceDate } from "./imapSyncShared";
import type { ImapConfig } from "./imapTypes";
import { ACCOUNT, accountFor, recordedClock, rows, storedMessages, threadLabels, wrapHost, type StoredMessageRow } from "./__fixtures__/syncHarness";
import { SYNC_NOW, layoutMessage, rawMessage, syncLayout } from "./__fixtures__/syncMailbox";

const unavailable = imapPeersUnavailable();
const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const WINDOW_DAYS = 365;
/** More than the 200 newest a server without modseqs has its read marks compared for. */
const BULK = 230;
const FOLDERS = ["INBOX", "Sent", "Drafts", "Projects.2024", "All Mail", "Bulk"];

function layout(): MailboxLayout {
  const bulk = Array.from({ length: BULK }, (_, i) =>
    layoutMessage({ messageId: `bulk${i}@example.org`, subject: `Bulk ${i}`, date: SYNC_NOW - 6 * DAY + i * 60_000 }),
  );
  return { folders: [...syncLayout().folders, { name: "Bulk", messages: bulk }] };
}

interface ServerMessage {
  uid: number;
  messageId: string | null;
  read: boolean;
  starred: boolean;
}

/** What the server holds per folder, within the sync's window, read by a client of its own. */
async function serverView(config: ImapConfig): Promise<Map<string, ServerMessage[]>> {
  const view = new Map<string, ServerMessage[]>();
  for (const folder of FOLDERS) {
    const { uids } = await searchImapFolder(config, folder, computeSinceDate(WINDOW_DAYS));
    const ids = new Map<number, string | null>();
    for (let i = 0; i < uids.length; i += 50) {
      for (const m of (await fetchImapMessages(config, folder, uids.slice(i, i + 50))).messages) ids.set(m.uid, m.message_id ?? null);
    }
    const flags = uids.length === 0 ? [] : await fetchImapFlags(config, folder, uids);
    view.set(
      folder,
      flags.map((f) => ({ uid: f.uid, messageId: ids.get(f.uid) ?? null, read: f.is_read, starred: f.is_starred })),
    );
  }
  return view;
}

/**
 * The local store against the server: every stored message is still in its folder there, with the
 * server's read mark (for a server without modseqs, only among the 200 newest of the folder);
 * every server message of the window is stored but those the initial sync leaves out (`unstored`); nothing twice in one folder; no thread without messages, none
 * whose count is off, no row pointing at a message or thread that is gone.
 */
async function expectConverged(config: ImapConfig, marksEverywhere: boolean, unstored: ReadonlySet<string | null>): Promise<void> {
  const server = await serverView(config);
  const local = await storedMessages();
  const storedIds = new Set(local.map((m) => m.message_id_header));
  for (const folder of FOLDERS) {
    const there = new Map((server.get(folder) ?? []).map((m) => [m.uid, m]));
    const here = local.filter((m) => m.imap_folder === folder).sort((a, b) => b.imap_uid - a.imap_uid);
    for (const [i, m] of here.entries()) {
      const twin = there.get(m.imap_uid);
      expect(twin?.messageId, `${folder} UID ${m.imap_uid} (${m.message_id_header}) is still on the server`).toBe(m.message_id_header);
      if (marksEverywhere || i < 200) expect(Boolean(m.is_read), `read mark of ${m.message_id_header} in ${folder}`).toBe(twin?.read);
    }
    for (const m of there.values()) {
      if (!unstored.has(m.messageId)) expect(storedIds.has(m.messageId), `${m.messageId} of ${folder} is stored`).toBe(true);
    }
  }
  // A copy in a second folder is a row of its own; within one folder a message is stored once.
  const ids = local.filter((m) => m.message_id_header !== null).map((m) => `${m.imap_folder} ${m.message_id_header}`);
  expect(ids.length).toBe(new Set(ids).size);
  expect(
    await rows(
      `SELECT t.id, t.message_count, (SELECT COUNT(DISTINCT COALESCE(m.message_id_header, m.id)) FROM messages m
         WHERE m.account_id = t.account_id AND m.thread_id = t.id) AS n
       FROM threads t WHERE t.account_id = $1 AND t.message_count != n`,
      [ACCOUNT],
    ),
  ).toEqual([]);
  expect(await rows("SELECT id FROM messages WHERE account_id = $1 AND thread_id NOT IN (SELECT id FROM threads WHERE account_id = $1)", [ACCOUNT])).toEqual([]);
  expect(await rows("SELECT id FROM attachments WHERE account_id = $1 AND message_id NOT IN (SELECT id FROM messages WHERE account_id = $1)", [ACCOUNT])).toEqual([]);
  expect(await rows("SELECT DISTINCT thread_id FROM thread_labels WHERE account_id = $1 AND thread_id NOT IN (SELECT id FROM threads WHERE account_id = $1)", [ACCOUNT])).toEqual([]);
}

const byMessageId = (list: readonly StoredMessageRow[], id: string) => list.find((m) => m.message_id_header === id);

async function uidOf(id: string): Promise<{ folder: string; uid: number }> {
  const m = byMessageId(await storedMessages(), id);
  if (!m) throw new Error(`${id} is not stored`);
  return { folder: m.imap_folder, uid: m.imap_uid };
}

/** Changes by another client; the first round comes before the run that records the modseqs. */
async function firstRound(config: ImapConfig): Promise<void> {
  const gone = await uidOf("chain0-4@example.org");
  await deleteImapMessages(config, gone.folder, [gone.uid]);
  // The oldest of the folder: outside the 200 newest.
  await setImapFlags(config, "Bulk", [(await uidOf("bulk0@example.org")).uid], ["\\Seen"], true);
}

async function secondRound(config: ImapConfig, dir: string, user: string): Promise<void> {
  for (const id of ["chain5-4@example.org", "project0@example.org"]) {
    const m = await uidOf(id);
    await deleteImapMessages(config, m.folder, [m.uid]);
  }
  const moved = await uidOf("chain3-2@example.org");
  await moveImapMessages(config, moved.folder, [moved.uid], "Projects.2024");
  await setImapFlags(config, "Bulk", [(await uidOf("bulk1@example.org")).uid], ["\\Seen"], true);
  await setImapFlags(config, "Bulk", [(await uidOf("bulk229@example.org")).uid], ["\\Seen"], true);
  const unread = await uidOf("sent0@example.org");
  await setImapFlags(config, unread.folder, [unread.uid], ["\\Seen"], false);
  await setImapFlags(config, "INBOX", [(await uidOf("chain8-0@example.org")).uid], ["\\Flagged"], true);
  await appendImapMessage(
    config,
    "INBOX",
    Buffer.from(rawMessage({ messageId: "fresh@example.org", subject: "Fresh", date: SYNC_NOW - HOUR })).toString("base64url"),
    null,
  );
  execFileSync("doveadm", ["-c", path.join(dir, "dovecot.conf"), "mailbox", "update", "-u", user, "--uid-validity", "4242", "Drafts"]);
}

const MODES = [
  { name: "a server with QRESYNC", args: [] as string[], modseqs: true },
  { name: "a server with CONDSTORE alone", args: ["--no-qresync"], modseqs: true },
  { name: "a server with neither CONDSTORE nor QRESYNC", args: ["--no-condstore"], modseqs: false },
];

describe.skipIf(unavailable)("the local mailbox converges with the server", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  // Each case is an initial sync and three delta runs with the server read in between.
  vi.setConfig({ testTimeout: 300_000, hookTimeout: 180_000 });
  captureConsole();

  const servers = new Map<string, { peer: DovecotPeer; dir: string; next: () => DovecotPeer }>();
  beforeAll(async () => {
    for (const mode of MODES) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-converge-"));
      const peer = await startDovecotPeer(["--messages", "0", "--special-use", "--users", "3", "--dir", dir, ...mode.args], layout());
      servers.set(mode.name, { peer, dir, next: nextMailbox(peer) });
    }
  }, 180_000);
  afterAll(async () => {
    for (const { peer, dir } of servers.values()) {
      await peer.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  async function synced(
    mode: (typeof MODES)[number],
  ): Promise<{ config: ImapConfig; dir: string; user: string; unstored: Set<string | null> }> {
    const server = servers.get(mode.name)!;
    const peer = server.next();
    resetFolderChangesForTests();
    await accountFor(peer);
    recordedClock();
    await imapInitialSync(ACCOUNT, WINDOW_DAYS);
    recordedClock(SYNC_NOW + HOUR);
    const config = imapConfigOf(peer);
    // Mail the initial sync does not keep (dated before the window by its header) stays out.
    const stored = new Set((await storedMessages()).map((m) => m.message_id_header));
    const unstored = new Set([...(await serverView(config)).values()].flat().map((m) => m.messageId).filter((id) => !stored.has(id)));
    return { config, dir: server.dir, user: peer.user, unstored };
  }

  it.each(MODES)("$name: deletions, a move, read marks, new mail and a replaced folder converge in one run each", async (mode) => {
    const { config, dir, user, unstored } = await synced(mode);
    const before = await storedMessages();

    await firstRound(config);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    await expectConverged(config, mode.modseqs, unstored);
    const bulk0 = byMessageId(await storedMessages(), "bulk0@example.org");
    // Without modseqs only the 200 newest are compared: the oldest keeps its mark.
    expect(bulk0?.is_read).toBe(mode.modseqs ? 1 : 0);
    const modseqs = await rows<{ modseq: number | null }>("SELECT modseq FROM folder_sync_state WHERE account_id = $1 AND folder_path = 'INBOX'", [ACCOUNT]);
    expect(modseqs[0]?.modseq ?? null).toEqual(mode.modseqs ? expect.any(Number) : null);

    // A thread with a local change still queued keeps the message the server lost, for now.
    const busy = byMessageId(before, "chain6-4@example.org")!;
    await batchExecute([
      {
        sql: "INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ('op', $1, 'markRead', $2, '{}', 'pending')",
        params: [ACCOUNT, busy.thread_id],
      },
    ]);
    await deleteImapMessages(config, busy.imap_folder, [busy.imap_uid]);
    await secondRound(config, dir, user);
    const result = await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    expect(result.changed).toBeGreaterThan(0);

    const after = await storedMessages();
    expect(byMessageId(after, "chain6-4@example.org")?.id).toBe(busy.id);
    const moved = byMessageId(after, "chain3-2@example.org");
    expect(moved?.imap_folder).toBe("Projects.2024");
    expect(moved?.thread_id).toBe(byMessageId(before, "chain3-2@example.org")?.thread_id);
    expect(await threadLabels(moved!.thread_id)).toEqual(expect.arrayContaining(["INBOX", "folder-Projects.2024"]));
    // The starred state is not taken from the server.
    expect(byMessageId(after, "chain8-0@example.org")).toMatchObject({ imap_folder: "INBOX" });
    expect((await rows<{ is_starred: number }>("SELECT is_starred FROM messages WHERE account_id = $1 AND message_id_header = 'chain8-0@example.org'", [ACCOUNT]))[0]?.is_starred).toBe(0);

    await batchExecute([{ sql: "DELETE FROM pending_operations WHERE id = 'op'", params: [] }]);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    expect(byMessageId(await storedMessages(), "chain6-4@example.org")).toBeUndefined();
    await expectConverged(config, mode.modseqs, unstored);
    await inlineCategorizationIdle();
  });

  it("a thread the user puts back while the run fetches new mail keeps its place, and the server is asked again", async () => {
    const { config, unstored } = await synced(MODES[0]!);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    const chain = (c: number) => Array.from({ length: 5 }, (_, k) => `chain${c}-${k}@example.org`);
    const inFolder = async (folder: string, ids: readonly string[]) =>
      (await storedMessages()).filter((m) => m.imap_folder === folder && ids.includes(m.message_id_header ?? ""));
    const onServer = async (folder: string, ids: readonly string[]) =>
      ((await serverView(config)).get(folder) ?? []).filter((m) => ids.includes(m.messageId ?? "")).map((m) => m.uid);
    // Both conversations were archived here and the moves reached the server.
    const queued = { ids: chain(7), thread: (await inFolder("INBOX", chain(7)))[0]!.thread_id };
    const done = { ids: chain(9), thread: (await inFolder("INBOX", chain(9)))[0]!.thread_id };
    for (const { ids, thread } of [queued, done]) {
      await moveImapMessages(config, "INBOX", (await inFolder("INBOX", ids)).map((m) => m.imap_uid), "Projects.2024");
      await batchExecute([{ sql: "DELETE FROM thread_labels WHERE account_id = $1 AND thread_id = $2 AND label_id = 'INBOX'", params: [ACCOUNT, thread] }]);
    }
    await appendImapMessage(
      config,
      "INBOX",
      Buffer.from(rawMessage({ messageId: "during@example.org", subject: "During", date: SYNC_NOW - HOUR })).toString("base64url"),
      null,
    );
    const modseqOf = async () =>
      (await rows<{ modseq: number }>("SELECT modseq FROM folder_sync_state WHERE account_id = $1 AND folder_path = 'INBOX'", [ACCOUNT]))[0]?.modseq;
    const modseqBefore = await modseqOf();
    const queuedRows = (await inFolder("INBOX", queued.ids)).map((m) => m.id).sort();

    // The run has learnt what left the inbox and fetches the new mail when both are undone here:
    // one undo still queued, the other's row already gone (its move is left to the server below).
    const bridge = db().bridge as unknown as HostdBridge;
    let learnt = false;
    let undone = false;
    wrapHost(bridge, (name) => {
      if (name === "imap_folder_changes") learnt = true;
      if (!learnt || undone || name !== "imap_fetch_messages") return undefined;
      undone = true;
      return (async () => {
        await batchExecute([
          {
            sql: "INSERT INTO pending_operations (id, account_id, operation_type, resource_id, params, status) VALUES ('undo', $1, 'moveToFolder', $2, '{}', 'pending')",
            params: [ACCOUNT, queued.thread],
          },
          ...[queued, done].map(({ thread }) => ({ sql: "INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES ($1, $2, 'INBOX')", params: [ACCOUNT, thread] })),
        ]);
      })();
    });
    try {
      await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    } finally {
      setBridgeForTests(bridge);
    }
    expect(undone).toBe(true);
    expect((await inFolder("INBOX", queued.ids)).map((m) => m.id).sort()).toEqual(queuedRows);
    expect(await modseqOf()).toBe(modseqBefore);
    expect(await inFolder("INBOX", done.ids)).toEqual([]);
    for (const { thread } of [queued, done]) expect(await threadLabels(thread)).toContain("INBOX");

    // Both undos reach the server; the next run takes the old copies away.
    for (const { ids } of [queued, done]) await moveImapMessages(config, "Projects.2024", await onServer("Projects.2024", ids), "INBOX");
    await batchExecute([{ sql: "DELETE FROM pending_operations WHERE id = 'undo'", params: [] }]);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    await expectConverged(config, true, unstored);
    for (const { ids, thread } of [queued, done]) {
      expect((await inFolder("INBOX", ids)).length).toBe(5);
      expect(await threadLabels(thread)).toContain("INBOX");
    }
    expect((await inFolder("INBOX", queued.ids)).map((m) => m.id)).not.toEqual(expect.arrayContaining(queuedRows));
    await contactIndexingIdle();
    await inlineCategorizationIdle();
  });

  it("without modseqs a large folder is listed at most every ten minutes, a small one on every run", async () => {
    const { config } = await synced(MODES[2]!);
    // Bulk's 230 stored messages make it large; INBOX stays small.
    resetFolderChangesForTests(200);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    const gone = async () => {
      const here = new Set((await storedMessages()).map((m) => m.message_id_header));
      return ["chain4-3@example.org", "bulk5@example.org"].filter((id) => !here.has(id));
    };
    for (const id of ["chain4-3@example.org", "bulk5@example.org"]) {
      const m = await uidOf(id);
      await deleteImapMessages(config, m.folder, [m.uid]);
    }
    const cases = [
      { at: SYNC_NOW + HOUR, removed: ["chain4-3@example.org"] },
      { at: SYNC_NOW + HOUR + PRESENT_LIST_INTERVAL_MS - 1, removed: ["chain4-3@example.org"] },
      { at: SYNC_NOW + HOUR + PRESENT_LIST_INTERVAL_MS, removed: ["chain4-3@example.org", "bulk5@example.org"] },
    ];
    for (const { at, removed } of cases) {
      recordedClock(at);
      await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
      expect(await gone(), `removed by the run at +${at - SYNC_NOW} ms`).toEqual(removed);
    }
    resetFolderChangesForTests();
    await inlineCategorizationIdle();
  });

  it("a run cut by kill -9 while it removes mail leaves nothing half-removed, and the next run converges", async () => {
    const mode = MODES[0]!;
    const { config, unstored } = await synced(mode);
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
    for (const id of ["chain2-4@example.org", "chain4-1@example.org", "bulk7@example.org", "bulk8@example.org"]) {
      const m = await uidOf(id);
      await deleteImapMessages(config, m.folder, [m.uid]);
    }
    await setImapFlags(config, "Bulk", [(await uidOf("bulk3@example.org")).uid], ["\\Seen"], true);

    const first = db().bridge as unknown as HostdBridge;
    let killed = false;
    wrapHost(first, (name, args) => {
      const batch = JSON.stringify(args);
      if (killed || name !== "db_execute_batch" || !batch.includes("DELETE FROM messages WHERE account_id = $1 AND id IN")) return undefined;
      killed = true;
      // The batch goes to the host, which dies before anyone can learn whether it was applied.
      return new Promise<void>((resolve) => {
        setTimeout(() => {
          first.killHard();
          resolve();
        }, 0);
        resolve();
      });
    });
    // Whether the run fails depends on what it still had to write when the host died.
    await imapDeltaSync(ACCOUNT, WINDOW_DAYS).catch(() => undefined);
    expect(killed).toBe(true);

    const second = new HostdBridge(hostdPath()!, db().dataDir);
    try {
      setBridgeForTests(second);
      resetDbForTests();
      await imapDeltaSync(ACCOUNT, WINDOW_DAYS);
      await expectConverged(config, true, unstored);
      await contactIndexingIdle();
      await inlineCategorizationIdle();
    } finally {
      setBridgeForTests(first);
      await second.close();
    }
  });
});
