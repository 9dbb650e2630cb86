/**
 * A quick step on an IMAP account, through the real email actions and provider, `dariv-hostd`'s
 * IMAP commands and the Dovecot peer: checked by what the server holds afterwards.
 */
import { describe, expect, it, vi } from "vitest";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { ACC, unavailable, uniqueSubject, useAccount, useProviderSmtp } from "../services/imap/__fixtures__/providerAccount";
import { useThreadStore } from "../stores/threadStore";
import { seedThread } from "../testing/actionTestKit";
import { captureConsole } from "../testing/harness";
import { threadRecord } from "../testing/threadRecords";
import { executeQuickStep } from "./quickSteps";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

captureConsole();
const smtp = useProviderSmtp();

describe.skipIf(unavailable)("a quick step against Dovecot", () => {
  const account = useAccount([], smtp);

  it("[markRead, archive] sets \\Seen on every message of the thread and moves them to the archive folder", async () => {
    setQueueEnvironmentForTests({ isOnline: () => true });
    clearEmailProvidersForTests();
    const subjects = [uniqueSubject("step"), uniqueSubject("step")];
    const ids = [await account.plant("INBOX", subjects[0]!), await account.plant("INBOX", subjects[1]!)];
    await seedThread({ accountId: ACC, threadId: "t1", labels: ["INBOX"], messages: ids.map((id) => [id, null]) });
    useThreadStore.getState().setThreads([threadRecord("t1", { accountId: ACC })]);

    const result = await executeQuickStep(
      { id: "s", name: "Mark Read & Archive", actions: [{ type: "markRead" }, { type: "archive" }], isEnabled: true, continueOnError: false },
      ["t1"],
      ACC,
    );

    expect(result).toEqual({ success: true, completedActions: 2, totalActions: 2 });
    for (const subject of subjects) {
      const where = await account.locate(subject);
      expect(where.map((w) => [w.folder, w.message.is_read])).toEqual([["Archive", true]]);
    }
    expect(useThreadStore.getState().threads).toEqual([]);
    setQueueEnvironmentForTests(null);
  });
});
