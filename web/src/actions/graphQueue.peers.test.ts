/**
 * The email actions of a Microsoft 365 account taken while offline, queued, and carried to the
 * Graph peer through `dariv-hostd` by the registry's real provider once the machine is back.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests } from "../services/emailProviders";
import { ACCOUNT, useGraphAccount } from "../sync/graph/__fixtures__/graphHarness";
import { graphInitialSync } from "../sync/graph/graphSync";
import { queueRows } from "../testing/actionTestKit";
import { hostdMissing } from "../testing/hostdBridge";
import { archiveThread, markThreadRead, starThread, trashThread } from "./emailActions";
import { processQueue, resetQueueProcessorForTests } from "./queueProcessor";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

describe.skipIf(hostdMissing())("Microsoft 365 actions through the offline queue", () => {
  const t = useGraphAccount();
  let online = true;

  beforeEach(() => {
    online = true;
    setQueueEnvironmentForTests({ isOnline: () => online });
    clearEmailProvidersForTests();
    resetQueueProcessorForTests();
  });
  afterEach(() => setQueueEnvironmentForTests(null));

  it("archive, read, star and trash wait while offline and reach the server afterwards", async () => {
    const g = t.peer();
    for (const id of ["m1", "m2", "m3"]) g.addMessage("inbox", { id, conversationId: `c-${id}`, internetMessageId: `<${id}@x>` });
    await graphInitialSync(ACCOUNT, 365);
    online = false;
    for (const outcome of [
      await markThreadRead(ACCOUNT, "c-m1", ["m1"], true),
      await starThread(ACCOUNT, "c-m1", ["m1"], true),
      await archiveThread(ACCOUNT, "c-m2", ["m2"]),
      await trashThread(ACCOUNT, "c-m3", ["m3"]),
    ]) {
      expect(outcome).toMatchObject({ success: true, queued: true });
    }
    expect((await queueRows()).map((r) => r.operation_type).sort()).toEqual(["archive", "markRead", "star", "trash"]);
    expect(g.seen((r) => r.method !== "GET")).toEqual([]);

    online = true;
    await processQueue();
    expect(await queueRows()).toEqual([]);
    const where = (mid: string) => [...g.messages.values()].find((m) => m.internetMessageId === mid);
    expect([where("<m1@x>")?.isRead, where("<m1@x>")?.flagged, where("<m1@x>")?.parentFolderId]).toEqual([true, true, "folder-inbox"]);
    expect([where("<m2@x>")?.parentFolderId, where("<m3@x>")?.parentFolderId]).toEqual(["folder-archive", "folder-deleteditems"]);
  });
});
