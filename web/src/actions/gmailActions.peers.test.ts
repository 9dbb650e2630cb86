/**
 * The user's actions on a Gmail API account reach the Gmail peer: at once while online, and
 * through the offline queue when made offline; each changes the whole thread's labels.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../core/accounts/accounts";
import { contactIndexingIdle } from "../core/data/messages";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { clearGmailClientsForTests, getGmailClient } from "../services/google/gmailClients";
import { initialSync } from "../sync/gmail/gmailSync";
import { labelsOf, queueRows } from "../testing/actionTestKit";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { useGmailPeer, useGoogleOrigins } from "../testing/gmailPeer";
import { captureConsole } from "../testing/harness";
import { hostdMissing } from "../testing/hostdBridge";
import { addThreadLabel, archiveThread, markThreadRead, spamThread, starThread, trashThread } from "./emailActions";
import { processQueue, resetQueueProcessorForTests } from "./queueProcessor";

const gmail = useGmailPeer();

describe.skipIf(hostdMissing())("email actions of a Gmail account against the Gmail peer", () => {
  useDbPeer(migratedHostd, contactIndexingIdle);
  captureConsole();
  let online: boolean;
  let threads: string[];

  beforeEach(async () => {
    gmail().reset();
    useGoogleOrigins(gmail());
    clearGmailClientsForTests();
    clearEmailProvidersForTests();
    resetQueueProcessorForTests();
    online = true;
    setQueueEnvironmentForTests({ isOnline: () => online });
    const tokens = gmail().auth.newTokens();
    await insertAccount({ id: "a1", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    threads = gmail().addThreads(5, 2, ["INBOX", "UNREAD"]);
    await initialSync(await getGmailClient("a1"), "a1", "inbox");
  });
  afterEach(() => {
    setQueueEnvironmentForTests(null);
    vi.unstubAllEnvs();
  });

  const ids = (t: string) => gmail().threadMessages(t).map((m) => m.id);
  const act = (t: string, n: number) =>
    [
      () => archiveThread("a1", t, ids(t)),
      () => starThread("a1", t, ids(t), true),
      () => markThreadRead("a1", t, ids(t), true),
      () => addThreadLabel("a1", t, "Label_7"),
      () => trashThread("a1", t, ids(t)),
    ][n] as () => Promise<unknown>;
  // The thread's labels on the server after each action.
  const expected: string[][] = [["UNREAD"], ["INBOX", "STARRED", "UNREAD"], ["INBOX"], ["INBOX", "Label_7", "UNREAD"], ["TRASH", "UNREAD"]];

  it("carries each action to the peer at once while online", async () => {
    for (const [n, t] of threads.entries()) await act(t, n)();
    threads.forEach((t, n) => expect(gmail().threadLabels(t), `thread ${n}`).toEqual(expected[n]));
    expect(await queueRows()).toEqual([]);
  });

  it("waits offline in the queue, then reaches the peer when the queue runs online", async () => {
    online = false;
    for (const [n, t] of threads.entries()) await act(t, n)();
    expect(gmail().made(/modify/)).toEqual([]);
    expect((await queueRows()).map((r) => r.operation_type).sort()).toEqual(["addLabel", "archive", "markRead", "star", "trash"]);
    expect(await labelsOf(threads[0] as string, "a1")).not.toContain("INBOX");

    online = true;
    await processQueue();
    expect(await queueRows()).toEqual([]);
    threads.forEach((t, n) => expect(gmail().threadLabels(t), `thread ${n}`).toEqual(expected[n]));
    // Each action went out once, as one change to the whole thread.
    expect(gmail().made(/modify/)).toHaveLength(5);
  });

  it("marks a thread as spam and back on the server", async () => {
    const [t] = threads as [string];
    await spamThread("a1", t, ids(t), true);
    expect(gmail().threadLabels(t)).toEqual(["SPAM", "UNREAD"]);
    await spamThread("a1", t, ids(t), false);
    expect(gmail().threadLabels(t)).toEqual(["INBOX", "UNREAD"]);
  });
});
