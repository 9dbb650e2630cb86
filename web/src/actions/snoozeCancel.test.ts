/**
 * Moving a snoozed or just-woken thread out of the inbox through the email actions: the snooze is
 * cleared here and at the cloud service, and the wake guard does not bring the thread back.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as WsClient } from "ws";
import { resetRecentArchivesForTests } from "../core/data/recentArchives";
import { batchExecute } from "../core/db/batchExecute";
import { getDb } from "../core/db/database";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { resetSnoozeForTests, runSnoozeCheck, snoozeClock, snoozeSettledForTests, snoozeThread } from "../core/snooze/snooze";
import { connect, resetCloudSocketForTests, type CloudSocketConstructor } from "../services/cloud/cloudSocket";
import { resetSnoozeSyncForTests, startSnoozeSync } from "../services/cloud/snoozeMirror";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import { labelsOf, scriptedProvider, seedThread } from "../testing/actionTestKit";
import { useCloudPeer } from "../testing/cloudPeer";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { archiveThread } from "./emailActions";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

useSqliteHost({ migrated: true });
captureConsole();
const cloud = useCloudPeer();
const T0 = 1_750_000_000_000;
let now = T0;

beforeEach(async () => {
  cloud().serveSnoozes();
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  resetSnoozeForTests();
  resetSnoozeSyncForTests();
  // An archive marks its thread for the sweep that follows each sync; a fresh window has none.
  resetRecentArchivesForTests();
  now = T0;
  snoozeClock.replace({ now: () => now });
  setQueueEnvironmentForTests({ now: () => now, isOnline: () => true });
  setEmailProviderForTests("a1", scriptedProvider());
  await batchExecute([{ sql: "INSERT INTO accounts (id, email) VALUES ('a1', 'me@dariv.se')", params: [] }]);
  startSnoozeSync();
  await connect();
  await cloud().until(() => cloud().requests.some((r) => r.type === "snooze_list"));
  await snoozeSettledForTests();
});

afterEach(async () => {
  resetCloudSocketForTests(WsClient as unknown as CloudSocketConstructor);
  await snoozeSettledForTests();
  resetSnoozeForTests();
  resetSnoozeSyncForTests();
  snoozeClock.replace(null);
  setQueueEnvironmentForTests(null);
  clearEmailProvidersForTests();
  vi.spyOn(console, "error").mockRestore();
});

async function snoozeState(threadId: string) {
  const [row] = await (await getDb()).select<{ is_snoozed: number; snooze_until: number | null; snooze_returned_at: number | null }>(
    "SELECT is_snoozed, snooze_until, snooze_returned_at FROM threads WHERE account_id = 'a1' AND id = $1",
    [threadId],
  );
  return row;
}

describe("archiving a snoozed thread", () => {
  it("clears the snooze, tells the service, and leaves the thread out of the inbox", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"], category: "Updates", messages: [["m1", null]] });
    await snoozeThread("a1", "t1", T0 + 3_600_000);
    await snoozeSettledForTests();
    expect(cloud().snoozes.has("a1/t1")).toBe(true);
    await archiveThread("a1", "t1", ["m1"]);
    await cloud().until(() => cloud().requests.some((r) => r.type === "snooze_cancel"));
    await snoozeSettledForTests();
    expect(await snoozeState("t1")).toEqual({ is_snoozed: 0, snooze_until: null, snooze_returned_at: null });
    expect(await labelsOf("t1")).toEqual([]);
    expect(cloud().snoozes.has("a1/t1")).toBe(false);
    await runSnoozeCheck();
    expect(await labelsOf("t1")).toEqual([]);
  });

  it("keeps a thread archived within three minutes of its wake", async () => {
    await seedThread({ threadId: "t1", labels: ["INBOX"], category: "Updates", messages: [["m1", null]] });
    await snoozeThread("a1", "t1", T0 + 60_000);
    now = T0 + 60_000;
    await runSnoozeCheck();
    expect(await labelsOf("t1")).toEqual(["INBOX"]);
    await archiveThread("a1", "t1", ["m1"]);
    await snoozeSettledForTests();
    now += 30_000;
    await runSnoozeCheck();
    expect(await labelsOf("t1")).toEqual([]);
  });
});
