import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { labelsOf, queueRows, scriptedProvider, seedThread, type ScriptedProvider } from "../../testing/actionTestKit";
import { archiveThread, trashThread } from "../../actions/emailActions";
import { getDb } from "../../core/db/database";
import { setQueueEnvironmentForTests } from "../../core/queue/environment";
import { snoozeThread } from "../../core/snooze/snooze";
import { toastHub } from "../../core/toastHub";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../../services/emailProviders";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { restoreThreadPlace, snapshotThreadPlace, useThreadActions, type ThreadActions } from "./useThreadActions";

vi.mock("../../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));
vi.mock("../../core/snooze/snooze", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../core/snooze/snooze")>()),
  snoozeThread: vi.fn(() => Promise.resolve()),
}));

useSqliteHost({ migrated: true });
const console_ = captureConsole();

const THREAD = "thread-0123456789abcdefghijXYZ";
let online = true;
let syncDone = 0;
let errors: string[] = [];
const countSyncDone = () => void (syncDone += 1);

beforeEach(() => {
  online = true;
  syncDone = 0;
  errors = [];
  setQueueEnvironmentForTests({ isOnline: () => online });
  clearEmailProvidersForTests();
  toastHub.clear();
  window.__darivBulkInProgress = undefined;
  window.addEventListener("dariv-sync-done", countSyncDone);
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args.map(String).join(" ")));
  vi.mocked(snoozeThread).mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  window.removeEventListener("dariv-sync-done", countSyncDone);
  window.__darivBulkInProgress = undefined;
  setQueueEnvironmentForTests(null);
});

function provider(script: Parameters<typeof scriptedProvider>[0] = {}, accountId = "a1"): ScriptedProvider {
  const p = scriptedProvider(script);
  setEmailProviderForTests(accountId, p);
  return p;
}

const actionsOf = (accountId: string | null = "a1", viewFolder?: string): ThreadActions =>
  renderHook(() => useThreadActions(accountId, viewFolder)).result.current;

async function addMessage(id: string, date: number, threadId = THREAD, accountId = "a1"): Promise<void> {
  await (await getDb()).execute("INSERT INTO messages (id, account_id, thread_id, date, is_read) VALUES ($1, $2, $3, $4, 0)", [
    id,
    accountId,
    threadId,
    date,
  ]);
}

async function addAccount(id: string, provider: string): Promise<void> {
  await (await getDb()).execute("INSERT INTO accounts (id, email, provider) VALUES ($1, $2, $3)", [id, `${id}@example.org`, provider]);
}

describe("archive and delete", () => {
  it.each([
    { action: "archive" as const, labels: ["Label_7"], view: undefined },
    { action: "trash" as const, labels: ["Label_7", "TRASH"], view: undefined },
    { action: "archive" as const, labels: [], view: "Label_7" },
  ])("$action of a thread without message rows leaves the inbox (and the view's folder $view) locally and refreshes the lists", async ({ action, labels, view }) => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX", "Label_7"], messages: [] });

    await actionsOf("a1", view)[action](THREAD);

    expect(await labelsOf(THREAD)).toEqual(labels);
    expect(p.calls).toEqual([]);
    expect(syncDone).toBe(1);
    expect(console_.lines).toContain(
      `[ui-v2] ${action}: no message IDs after retry — stripping INBOX label locally for ${THREAD.slice(-20)}`,
    );
  });

  it("reads the rows once more when a sync is rewriting them, and acts on them in date order", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [] });
    const rewritten = new Promise<void>((resolve) =>
      setTimeout(() => void addMessage("m-late", 2000).then(() => addMessage("m-early", 1000)).then(resolve), 100),
    );

    await actionsOf().archive(THREAD);
    await rewritten;

    expect(p.calls).toEqual([{ method: "archive", args: [THREAD, ["m-early", "m-late"]] }]);
    expect(console_.lines).toContain(`[ui-v2] archive: thread=${THREAD.slice(-20)}, 2 message(s)`);
    expect(await labelsOf(THREAD)).toEqual([]);
  });

  it("archives from a folder's view with that folder named to the mail action", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["folder-work", "L1"], messages: [["m1", null]] });

    await actionsOf("a1", "folder-work").archive(THREAD);

    expect(p.calls).toEqual([{ method: "archive", args: [THREAD, ["m1"]] }]);
    expect(await labelsOf(THREAD)).toEqual(["L1"]);
  });

  it("counts an archive made offline as done and leaves it queued", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [["m1", null]] });
    online = false;

    await expect(actionsOf().archive(THREAD)).resolves.toBeUndefined();

    expect(p.calls).toEqual([]);
    expect((await queueRows()).map((r) => r.operation_type)).toEqual(["archive"]);
    expect(console_.lines).toContain("[ui-v2] archive queued for retry");
  });

  it("throws the server's refusal so the caller can take its change back", async () => {
    const refusal = 'Graph API error 400: {"error":{"code":"ErrorInvalidRequest"}}';
    provider({ trash: () => Promise.reject(new Error(refusal)) });
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [["m1", null]] });

    await expect(actionsOf().trash(THREAD)).rejects.toThrow(refusal);

    expect(errors.some((e) => e.startsWith(`[ui-v2] trash failed permanently: ${refusal}`))).toBe(true);
  });
});

describe("read, star and move", () => {
  it("does nothing to read or star a thread without rows, and refuses to move one", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [] });
    const actions = actionsOf();

    await actions.markRead(THREAD, true);
    await actions.toggleStar(THREAD, true);
    await expect(actions.moveToFolder(THREAD, "folder-Work")).rejects.toThrow("No message IDs found for moveToFolder");

    expect(p.calls).toEqual([]);
    expect(console_.lines).toContain(`[ui-v2] moveToFolder: no message IDs for thread ${THREAD.slice(-20)}`);
  });

  it("moves with the folder's tail in the log and passes the flags on", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [["m1", null]] });
    const actions = actionsOf();
    const folder = "folder-Projects/2026/Customers/Nordic";

    await actions.markRead(THREAD, true);
    await actions.toggleStar(THREAD, false);
    await actions.moveToFolder(THREAD, folder);

    expect(p.calls.map((c) => [c.method, c.args.slice(1)])).toEqual([
      ["markRead", [["m1"], true]],
      ["star", [["m1"], false]],
      ["moveToFolder", [["m1"], folder]],
    ]);
    expect(console_.lines).toContain(`[ui-v2] moveToFolder: thread=${THREAD.slice(-20)}, folder=${folder.slice(-20)}, 1 msg(s)`);
  });

  it("does nothing at all without an account", async () => {
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["INBOX"], messages: [["m1", null]] });
    const actions = actionsOf(null);

    await actions.archive(THREAD);
    await actions.moveToFolder(THREAD, "folder-Work");
    await actions.snooze(THREAD, 1);

    expect(p.calls).toEqual([]);
    expect(snoozeThread).not.toHaveBeenCalled();
    expect(await labelsOf(THREAD)).toEqual(["INBOX"]);
  });
});

describe("snooze and unsubscribe", () => {
  it.each([
    { label: "refreshes the lists", bulk: false, fails: false, syncDone: 1 },
    { label: "stays quiet during a bulk action", bulk: true, fails: false, syncDone: 0 },
    { label: "only warns when the snooze fails", bulk: false, fails: true, syncDone: 0 },
  ])("snooze $label", async ({ bulk, fails, syncDone: expected }) => {
    if (fails) vi.mocked(snoozeThread).mockRejectedValue(new Error("database is locked"));
    window.__darivBulkInProgress = bulk;

    await expect(actionsOf().snooze(THREAD, 1_800_000_000_000)).resolves.toBeUndefined();

    expect(snoozeThread).toHaveBeenCalledWith("a1", THREAD, 1_800_000_000_000);
    expect(syncDone).toBe(expected);
    expect(console_.lines.includes("[ui-v2] snooze failed: database is locked")).toBe(fails);
  });

  it("unsubscribe never throws", async () => {
    // The one failure unsubscribing passes on: the attempt cannot be recorded.
    await (await getDb()).execute("DROP TABLE unsubscribe_actions");
    await expect(actionsOf().unsubscribe(THREAD, "news@example.org", null, "<https://example.org/u>", null)).resolves.toBeUndefined();
    expect(console_.lines.some((l) => l.startsWith("[ui-v2] unsubscribe failed:"))).toBe(true);
  });
});

describe("undo puts a thread back where it was", () => {
  it("withdraws a move the server has not seen yet and gives the folder back locally", async () => {
    await addAccount("a1", "office365_api");
    const p = provider();
    await seedThread({ threadId: THREAD, labels: ["graph-projects", "STARRED"], messages: [["m1", null]] });
    const place = await snapshotThreadPlace("a1", THREAD);
    online = false;
    await archiveThread("a1", THREAD, ["m1"]);
    expect(await queueRows()).toHaveLength(1);

    await restoreThreadPlace("a1", place);

    expect(place.folder).toBe("graph-projects");
    expect(await queueRows()).toEqual([]);
    expect(await labelsOf(THREAD)).toEqual(["STARRED", "graph-projects"]);
    expect(p.calls).toEqual([]);
  });

  it.each([
    {
      label: "an inbox thread goes back to the inbox as a plain move",
      provider: "gmail_api",
      labels: ["INBOX", "UNREAD"],
      act: archiveThread,
      calls: [["moveToFolder", ["m1"], "INBOX"]],
      after: ["INBOX", "UNREAD"],
    },
    {
      label: "a deleted thread of a folder account goes back into its folder",
      provider: "office365_api",
      labels: ["graph-projects"],
      act: trashThread,
      calls: [["moveToFolder", ["m1"], "graph-projects"]],
      after: ["graph-projects"],
    },
    {
      label: "a deleted Gmail thread of a label leaves the trash, not for the inbox",
      provider: "gmail_api",
      labels: ["Label_7"],
      act: trashThread,
      calls: [["removeLabel", "TRASH"]],
      after: ["Label_7"],
    },
  ])("$label", async ({ provider: kind, labels, act, calls, after }) => {
    await addAccount("a1", kind);
    const p = provider();
    await seedThread({ threadId: THREAD, labels, messages: [["m1", null]] });
    const place = await snapshotThreadPlace("a1", THREAD);
    await act("a1", THREAD, ["m1"]);
    p.calls.length = 0;

    await restoreThreadPlace("a1", place);

    expect(p.calls.map((c) => [c.method, ...c.args.slice(1)])).toEqual(calls);
    expect(await labelsOf(THREAD)).toEqual(after);
  });

  it("rejects with the server's refusal when the thread cannot be moved back", async () => {
    await addAccount("a1", "office365_api");
    const refusal = 'Graph API error 400: {"error":{"code":"ErrorItemNotFound"}}';
    provider({ moveToFolder: () => Promise.reject(new Error(refusal)) });
    await seedThread({ threadId: THREAD, labels: ["graph-projects"], messages: [["m1", null]] });
    const place = await snapshotThreadPlace("a1", THREAD);
    await archiveThread("a1", THREAD, ["m1"]);

    await expect(restoreThreadPlace("a1", place)).rejects.toThrow(refusal);
  });
});
