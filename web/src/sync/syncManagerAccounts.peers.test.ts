/**
 * One background pass over three kinds of account through `dariv-hostd`: an IMAP account on
 * Dovecot, a Microsoft 365 account on the Graph peer and a Gmail account on the Gmail peer, each
 * synchronised by its own branch in the same pass and followed by its calendar step.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../core/accounts/accounts";
import { contactIndexingIdle } from "../core/data/messages";
import { resetRecentArchivesForTests } from "../core/data/recentArchives";
import { getDb } from "../core/db/database";
import { clearGmailClientsForTests } from "../services/google/gmailClients";
import { setGraphClockForTests } from "../services/graph/graphClient";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { imapPeersUnavailable } from "../testing/dovecotPeer";
import { useGmailPeer, useGoogleOrigins } from "../testing/gmailPeer";
import { tokenFor, useGraphPeer, useGraphRoots } from "../testing/graphPeer";
import { captureConsole } from "../testing/harness";
import { runCalendarStep } from "./calendarStep";
import { resetGraphFolderMapCacheForTests } from "./graph/graphMessageFetch";
import { setGraphSyncClockForTests } from "./graph/graphSync";
import { inlineCategorizationIdle } from "./imap/imapDeltaSync";
import { setSyncClockForTests } from "./imap/imapSync";
import { ACCOUNT as IMAP, accountFor, recordedClock, useSyncMailboxPeer } from "./imap/__fixtures__/syncHarness";
import {
  onSyncStatus,
  resetSyncManagerForTests,
  setSyncEnginesForTests,
  setSyncSchedulerForTests,
  startBackgroundSync,
  stopBackgroundSync,
  syncIdleForTests,
  type SyncStatus,
} from "./syncManager";

const unavailable = imapPeersUnavailable();
const GRAPH = "acc-m365";
const GMAIL = "acc-gmail";

const dovecot = useSyncMailboxPeer(unavailable);
const graph = useGraphPeer();
const gmail = useGmailPeer();

describe.skipIf(unavailable)("one background pass over IMAP, Microsoft 365 and Gmail accounts", () => {
  useDbPeer(migratedHostd, async () => {
    await syncIdleForTests();
    await inlineCategorizationIdle();
    await contactIndexingIdle();
  });
  captureConsole();
  let statuses: Map<string, SyncStatus[]>;
  let calendarSteps: string[];
  /** Work the branches schedule (the pass after an initial sync, back-fills, heals): held, never run. */
  let scheduled: number[];

  beforeEach(async () => {
    resetSyncManagerForTests();
    statuses = new Map();
    calendarSteps = [];
    scheduled = [];
    onSyncStatus((id, status) => statuses.set(id, [...(statuses.get(id) ?? []), status]));
    setSyncSchedulerForTests({
      now: () => Date.now(),
      setTimeout: (_fn, ms) => scheduled.push(ms),
      clearTimeout: () => undefined,
    });
    setSyncEnginesForTests({
      calendarStep: async (id) => {
        calendarSteps.push(id);
        await runCalendarStep(id);
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    vi.spyOn(console, "debug").mockImplementation(() => undefined);
    recordedClock();
    const sleep = async () => undefined;
    setGraphSyncClockForTests({ sleep });
    setGraphClockForTests({ sleep });
    resetGraphFolderMapCacheForTests();
    clearGmailClientsForTests();

    await accountFor(dovecot());
    graph().reset();
    graph().standardFolders();
    useGraphRoots(graph());
    graph().addMessage("inbox", { id: "m-1", conversationId: "conv-1", subject: "Kvartalsrapport" });
    graph().addMessage("inbox", { id: "m-2", conversationId: "conv-1", subject: "Re: Kvartalsrapport" });
    graph().addMessage("inbox", { id: "m-3", conversationId: "conv-2", subject: "Lunch" });
    await insertAccount({ id: GRAPH, email: "me@contoso.example", provider: "office365_api", accessToken: tokenFor(GRAPH) });
    gmail().reset();
    useGoogleOrigins(gmail());
    gmail().addThreads(4, 2);
    const tokens = gmail().auth.newTokens();
    await insertAccount({
      id: GMAIL,
      email: gmail().email,
      provider: "gmail_api",
      accessToken: tokens.accessToken,
      refreshToken: tokens.refreshToken,
      tokenExpiresAt: 4_000_000_000,
    });
  });

  afterEach(() => {
    stopBackgroundSync();
    resetSyncManagerForTests();
    setSyncClockForTests();
    setGraphSyncClockForTests();
    setGraphClockForTests();
    resetRecentArchivesForTests();
    vi.unstubAllEnvs();
  });

  const threadCount = async (accountId: string) =>
    (await (await getDb()).select<{ n: number }>("SELECT COUNT(*) AS n FROM threads WHERE account_id = $1", [accountId]))[0]?.n ?? 0;

  it("synchronises each account by its own branch, stores its threads and runs its calendar step", async () => {
    await startBackgroundSync([IMAP, GRAPH, GMAIL]);
    await syncIdleForTests();
    stopBackgroundSync();

    for (const id of [IMAP, GRAPH, GMAIL]) {
      const seen = statuses.get(id) ?? [];
      expect(seen[0], id).toBe("syncing");
      expect(seen.at(-1), id).toBe("done");
      expect(seen, id).not.toContain("error");
    }
    expect(await threadCount(IMAP)).toBeGreaterThan(0);
    expect(await threadCount(GRAPH)).toBe(2);
    expect(await threadCount(GMAIL)).toBe(4);
    await vi.waitFor(() => expect([...calendarSteps].sort()).toEqual([GMAIL, GRAPH, IMAP].sort()));
    // The Microsoft 365 account's first sync asks for the pass five minutes later; its back-fills
    // and heal wait in the schedule too, none of them on the pass's path.
    expect(scheduled).toContain(300_000);
    expect(scheduled).toContain(60_000);
  });
});
