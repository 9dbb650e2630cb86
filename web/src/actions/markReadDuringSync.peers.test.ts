/**
 * The user's read mark against the initial sync, both real: the mark is the reading pane's action
 * through the IMAP provider, the sync `imapInitialSync` through `dariv-hostd`, both against one
 * Dovecot mailbox. Whatever the sync fetched before the mark, the thread stays read, and the marks
 * another client sets later reach every thread.
 */
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { contactIndexingIdle } from "../core/data/messages";
import { getUnreadInboxCount } from "../core/data/threads";
import { setBridgeForTests } from "../host";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { fetchImapFlags, searchImapFolder, setImapFlags } from "../sync/imap/imapCommands";
import { inlineCategorizationIdle } from "../sync/imap/imapDeltaSync";
import { imapDeltaSync, imapInitialSync } from "../sync/imap/imapSync";
import { setSyncClockForTests } from "../sync/imap/imapSyncShared";
import { ACCOUNT, accountFor, recordedClock, rows, storedThreads, threadLabels, wrapHost } from "../sync/imap/__fixtures__/syncHarness";
import { SYNC_NOW, layoutMessage } from "../sync/imap/__fixtures__/syncMailbox";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, nextMailbox, startDovecotPeer, type DovecotPeer } from "../testing/dovecotPeer";
import { captureConsole } from "../testing/harness";
import type { HostdBridge } from "../testing/hostdBridge";
import { markThreadRead } from "./emailActions";

const unavailable = imapPeersUnavailable();

describe.skipIf(unavailable)("a thread read here while the initial sync is still running", () => {
  const db = useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();
  afterEach(() => setSyncClockForTests());

  const HOUR = 3_600_000;
  const plan = (k: number) => `plan-${k}@example.org`;
  // INBOX UID 1 is the older message of a conversation whose newer one comes in the first inbox
  // chunk; Arkiv holds a UID 1 of its own.
  const layout = {
    folders: [
      {
        name: "INBOX",
        messages: [
          layoutMessage({ messageId: plan(0), subject: "Plan", date: SYNC_NOW - 30 * HOUR, seen: true }),
          ...Array.from({ length: 25 }, (_, i) => layoutMessage({ messageId: `filler${i}@example.org`, subject: `Filler ${i}`, date: SYNC_NOW - (29 - i) * HOUR })),
          layoutMessage({ messageId: plan(1), references: [plan(0)], subject: "Re: Plan", date: SYNC_NOW - HOUR }),
        ],
      },
      { name: "Arkiv", messages: [layoutMessage({ messageId: "archived@example.org", subject: "Unread elsewhere", date: SYNC_NOW - 2 * HOUR })] },
    ],
  };
  let started: DovecotPeer | undefined;
  let peer: () => DovecotPeer;
  beforeAll(async () => {
    started = await startDovecotPeer(["--messages", "0", "--users", "2"], layout);
    peer = nextMailbox(started);
  }, 120_000);
  afterAll(async () => {
    clearEmailProvidersForTests();
    await started?.stop();
  });

  const threadOf = async (messageId: string) =>
    (await rows<{ thread_id: string }>("SELECT thread_id FROM messages WHERE account_id = $1 AND message_id_header = $2", [ACCOUNT, messageId]))[0]
      ?.thread_id;

  /** Marks the conversation read as the reading pane does, once its newer message is stored. */
  async function readConversation(): Promise<void> {
    let thread: string | undefined;
    await vi.waitFor(
      async () => {
        thread = await threadOf(plan(1));
        expect(thread).toBeDefined();
      },
      { timeout: 30_000, interval: 50 },
    );
    const ids = await rows<{ id: string }>("SELECT id FROM messages WHERE account_id = $1 AND thread_id = $2", [ACCOUNT, thread]);
    const result = await markThreadRead(ACCOUNT, thread!, ids.map((r) => r.id), true);
    expect(result.success).toBe(true);
  }

  it.each([
    { when: "while the inbox's older chunk is fetched", call: "imap_fetch_messages", folder: "INBOX" },
    { when: "while another folder is read", call: "imap_search_folder", folder: "Arkiv" },
  ])("$when stays read, and the marks read elsewhere later reach every thread", async ({ call, folder }) => {
    const mailbox = peer();
    // Each case is another mailbox behind the same account id.
    clearEmailProvidersForTests();
    await accountFor(mailbox);
    recordedClock();
    const bridge = db().bridge as unknown as HostdBridge;
    let read: Promise<void> | null = null;
    // What the list shows once the inbox is written, before the other folders are read.
    let readOnceInboxWritten: number | undefined;
    wrapHost(bridge, (name, args) => {
      if (read !== null && readOnceInboxWritten === undefined && name === "imap_search_folder" && args.folder === "Arkiv") {
        return (async () => {
          const thread = await threadOf(plan(1));
          readOnceInboxWritten = (await storedThreads()).find((t) => t.id === thread)?.is_read;
        })();
      }
      if (read !== null || name !== call || args.folder !== folder) return undefined;
      if (call === "imap_fetch_messages" && !(args.uids as number[]).includes(1)) return undefined;
      read = readConversation();
      return read;
    });
    try {
      await imapInitialSync(ACCOUNT, 365);
    } finally {
      setBridgeForTests(bridge);
    }
    expect(read).not.toBeNull();
    if (folder === "INBOX") expect(readOnceInboxWritten).toBe(1);

    const thread = (await threadOf(plan(1)))!;
    expect(await threadOf(plan(0))).toBe(thread);
    expect((await storedThreads()).find((t) => t.id === thread)?.is_read).toBe(1);
    expect(await threadLabels(thread)).not.toContain("UNREAD");
    expect(await rows("SELECT id FROM pending_operations")).toEqual([]);
    const config = imapConfigOf(mailbox);
    const inbox = (await searchImapFolder(config, "INBOX")).uids;
    expect((await fetchImapFlags(config, "INBOX", [Math.max(...inbox)]))[0]?.is_read).toBe(true);

    // Another client reads the rest of the inbox; the next run brings every mark.
    await setImapFlags(config, "INBOX", inbox, ["\\Seen"], true);
    recordedClock(SYNC_NOW + HOUR);
    await imapDeltaSync(ACCOUNT, 365);
    expect(await getUnreadInboxCount()).toBe(0);
    const unread = await rows<{ subject: string }>("SELECT subject FROM threads WHERE account_id = $1 AND is_read = 0", [ACCOUNT]);
    expect(unread.map((t) => t.subject)).toEqual(["Unread elsewhere"]);
    await inlineCategorizationIdle();
  });
});
