/**
 * The thread actions and their undo on the real stack: `dariv-hostd` with its database and IMAP
 * commands, the Dovecot peer, the IMAP provider, the offline queue and a real initial sync. Every
 * case is judged by where the messages are on the server afterwards.
 */
import { renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../../core/db/batchExecute";
import { getDb } from "../../core/db/database";
import { contactIndexingIdle } from "../../core/data/messages";
import { getThreadLabelIds } from "../../core/data/threads";
import { resetRecentArchivesForTests } from "../../core/data/recentArchives";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { clearEmailProvidersForTests } from "../../services/emailProviders";
import { fetchImapMessages, listImapFolders, searchImapFolder } from "../../sync/imap/imapCommands";
import { imapInitialSync } from "../../sync/imap/imapSync";
import { imapDeltaSync } from "../../sync/imap/imapDeltaSync";
import { setSyncClockForTests } from "../../sync/imap/imapSyncShared";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, peerAccountStatement, startDovecotPeer, type DovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { restoreThreadPlace, snapshotThreadPlace, useThreadActions } from "./useThreadActions";

vi.setConfig({ testTimeout: 180_000, hookTimeout: 120_000 });

const ACC = "acc-actions";
const INBOX_MESSAGES = 52;
const BULK = 50;
const WORK = "Work Items";
const unavailable = imapPeersUnavailable();

let dovecot: DovecotPeer | undefined;
beforeAll(async () => {
  if (unavailable) return;
  dovecot = await startDovecotPeer(["--messages", String(INBOX_MESSAGES)], {
    folders: [
      {
        name: WORK,
        messages: [
          {
            text: "From: Kim <kim@example.test>\r\nTo: dariv@example.test\r\nSubject: Quarterly plan\r\nMessage-ID: <work1@example.test>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\n\r\nThe plan.\r\n",
          },
        ],
      },
      {
        name: "Sent",
        messages: [
          {
            text: "From: Dariv Test <dariv@example.test>\r\nTo: kim@example.test\r\nSubject: Re: Quarterly plan\r\nMessage-ID: <work1-reply@example.test>\r\nIn-Reply-To: <work1@example.test>\r\nReferences: <work1@example.test>\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\n\r\nLooks good.\r\n",
            flags: ["\\Seen"],
          },
        ],
      },
    ],
  });
});
afterAll(() => dovecot?.stop());

const config = () => imapConfigOf(dovecot!);

/** The folders (server names) that hold a message with this Message-ID. */
async function foldersOf(messageIds: readonly string[]): Promise<Map<string, string[]>> {
  const where = new Map<string, string[]>(messageIds.map((id) => [id, []]));
  for (const folder of await listImapFolders(config())) {
    const { uids } = await searchImapFolder(config(), folder.raw_path);
    if (uids.length === 0) continue;
    for (const m of (await fetchImapMessages(config(), folder.raw_path, uids)).messages) {
      const id = m.message_id?.replace(/^<|>$/g, "");
      if (id !== undefined) where.get(id)?.push(folder.raw_path);
    }
  }
  return where;
}

async function threadOf(messageIdHeader: string): Promise<string> {
  const rows = await (await getDb()).select<{ thread_id: string }>(
    "SELECT thread_id FROM messages WHERE account_id = $1 AND message_id_header = $2",
    [ACC, messageIdHeader],
  );
  if (!rows[0]) throw new Error(`${messageIdHeader} was not synced`);
  return rows[0].thread_id;
}

const sorted = async (threadId: string) => (await getThreadLabelIds(ACC, threadId)).sort();

describe.skipIf(unavailable)("thread actions against Dovecot through dariv-hostd", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();
  let syncDone = 0;
  const count = () => void (syncDone += 1);

  beforeEach(async () => {
    syncDone = 0;
    // The generated mail is dated December 2025; the sync's window is counted back from this.
    setSyncClockForTests({ now: () => Date.UTC(2025, 11, 15, 12), sleep: async () => undefined });
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    resetRecentArchivesForTests();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const d = dovecot!;
    await batchExecute([peerAccountStatement(ACC, "dariv@example.test", d, d.plain)]);
    await imapInitialSync(ACC, 365);
    window.addEventListener("dariv-sync-done", count);
  });

  afterEach(() => {
    window.removeEventListener("dariv-sync-done", count);
    window.__darivBulkInProgress = undefined;
    setSyncClockForTests();
    setQueueEnvironmentForTests(null);
  });

  const actions = () => renderHook(() => useThreadActions(ACC)).result.current;

  it.each([
    {
      label: "an archive from a user folder, with a reply kept in Sent",
      homes: { "work1@example.test": WORK, "work1-reply@example.test": "Sent" },
      action: "archive" as const,
      away: "Archive",
    },
    { label: "a delete from the inbox", homes: { [`msg${INBOX_MESSAGES}@example.test`]: "INBOX" }, action: "trash" as const, away: "Trash" },
  ])("undoing $label puts every message back where it was on the server", async ({ homes, action, away }) => {
    const messages = Object.keys(homes);
    const threadId = await threadOf(messages[0]!);
    for (const m of messages) expect(await threadOf(m)).toBe(threadId);
    const labelsBefore = await sorted(threadId);
    const place = await snapshotThreadPlace(ACC, threadId);

    await actions()[action](threadId);
    const moved = await foldersOf(messages);
    expect(messages.map((m) => moved.get(m))).toEqual(messages.map(() => [away]));

    await restoreThreadPlace(ACC, place);

    const back = await foldersOf(messages);
    expect(Object.fromEntries(messages.map((m) => [m, back.get(m)]))).toEqual(
      Object.fromEntries(Object.entries(homes).map(([m, folder]) => [m, [folder]])),
    );
    expect(await sorted(threadId)).toEqual(labelsBefore);
  });

  it("an archive from a user folder's view takes the folder's label off here as the server moves the mail out of it, and a sync keeps it out", async () => {
    const threadId = await threadOf("work1@example.test");
    const rows = await (await getDb()).select<{ id: string }>("SELECT id FROM labels WHERE account_id = $1 AND imap_folder_path = $2", [
      ACC,
      WORK,
    ]);
    const workLabel = rows[0]!.id;
    expect(await sorted(threadId)).toContain(workLabel);
    const fromView = renderHook(() => useThreadActions(ACC, workLabel)).result.current;

    await fromView.archive(threadId);

    expect((await foldersOf(["work1@example.test"])).get("work1@example.test")).toEqual(["Archive"]);
    expect(await sorted(threadId)).not.toContain(workLabel);
    expect(await sorted(threadId)).not.toContain("INBOX");

    await imapDeltaSync(ACC);
    const after = await (await getDb()).select<{ thread_id: string }>(
      "SELECT thread_id FROM messages WHERE account_id = $1 AND message_id_header = $2",
      [ACC, "<work1@example.test>"],
    );
    for (const { thread_id } of after) {
      const labels = await sorted(thread_id);
      expect(labels).not.toContain(workLabel);
      expect(labels).not.toContain("INBOX");
    }
  });

  it("a bulk archive of 50 threads leaves them all in the archive and refreshes the list once", async () => {
    const messages = Array.from({ length: BULK }, (_, i) => `msg${i + 1}@example.test`);
    const threads = await Promise.all(messages.map(threadOf));
    expect(new Set(threads).size).toBe(BULK);
    const a = actions();

    window.__darivBulkInProgress = true;
    try {
      for (const threadId of threads) await a.archive(threadId);
    } finally {
      window.__darivBulkInProgress = false;
    }
    window.dispatchEvent(new Event("dariv-sync-done"));

    const where = await foldersOf([...messages, `msg${BULK + 1}@example.test`]);
    expect(messages.filter((m) => where.get(m)?.join() !== "Archive")).toEqual([]);
    expect(where.get(`msg${BULK + 1}@example.test`)).toEqual(["INBOX"]);
    expect(syncDone).toBe(1);
    const inInbox = await (await getDb()).select<{ n: number }>(
      "SELECT COUNT(*) AS n FROM thread_labels WHERE account_id = $1 AND label_id = 'INBOX'",
      [ACC],
    );
    expect(inInbox[0]?.n).toBe(INBOX_MESSAGES - BULK);
  });
});
