/**
 * The classic composer's server-draft autosave, driven through the composer store with fake
 * timers, down to a scripted provider over the database stand-in.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { batchExecute } from "../core/db/batchExecute";
import { setQueueEnvironmentForTests } from "../core/queue/environment";
import { clearEmailProvidersForTests, setEmailProviderForTests } from "../services/emailProviders";
import { useAccountStore } from "../stores/accountStore";
import { useComposerStore } from "../stores/composerStore";
import { scriptedProvider, type ScriptedProvider } from "../testing/actionTestKit";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { AUTOSAVE_DELAY_MS, flushDraftAutosave, startDraftAutosave, stopDraftAutosave } from "./draftAutosave";
import { flushDraftWrites } from "../core/data/pendingDraftWrites";

vi.mock("../sync/syncManager", () => ({ triggerSync: vi.fn(() => Promise.resolve()) }));

useSqliteHost({ migrated: true });
captureConsole();
let provider: ScriptedProvider;

beforeEach(async () => {
  await batchExecute([{ sql: "INSERT INTO accounts (id, email) VALUES ('acc', 'me@dariv.se')", params: [] }]);
  useAccountStore.getState().setAccounts([{ id: "acc", email: "me@dariv.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }]);
  provider = scriptedProvider({ createDraft: () => Promise.resolve({ draftId: "d-1" }), updateDraft: () => Promise.resolve({ draftId: "d-1" }) });
  setEmailProviderForTests("acc", provider);
  setQueueEnvironmentForTests({ isOnline: () => true });
  useComposerStore.getState().openComposer();
  startDraftAutosave("acc");
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  stopDraftAutosave();
  useComposerStore.getState().closeComposer();
  setQueueEnvironmentForTests(null);
  clearEmailProvidersForTests();
});

const message = (call: number) => Buffer.from(provider.calls[call]!.args[0] as string, "base64url").toString();

/** Lets the timers run and every save they started finish against the host. */
async function pass(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  vi.useRealTimers();
  // A save marks the composer as saving before its first wait, so this waits for a started one.
  await vi.waitFor(() => expect(useComposerStore.getState().isSaving).toBe(false));
  vi.useFakeTimers();
}

describe("the classic composer's autosave", () => {
  it("saves nothing for a Cc alone, then creates the draft once a subject comes, and updates it after", async () => {
    useComposerStore.getState().setCc(["cy@x.se"]);
    await pass(AUTOSAVE_DELAY_MS);
    expect(provider.calls).toEqual([]);

    useComposerStore.getState().setSubject("Plan");
    await pass(AUTOSAVE_DELAY_MS);
    expect(provider.calls.map((c) => c.method)).toEqual(["createDraft"]);
    expect(message(0)).toMatch(/^To: \r$/m);
    expect(message(0)).toMatch(/^Cc: cy@x\.se\r$/m);
    expect(useComposerStore.getState().draftId).toBe("d-1");
    expect(useComposerStore.getState().lastSavedAt).not.toBeNull();

    useComposerStore.getState().setBodyHtml("<p>Hej</p>");
    await pass(AUTOSAVE_DELAY_MS);
    expect(provider.calls.map((c) => [c.method, c.args[0] === "d-1" || undefined])).toEqual([["createDraft", undefined], ["updateDraft", true]]);
  });

  it("saves 3000 ms after the last change, once", async () => {
    useComposerStore.getState().setSubject("P");
    await vi.advanceTimersByTimeAsync(2000);
    useComposerStore.getState().setSubject("Pl");
    await vi.advanceTimersByTimeAsync(2999);
    expect(provider.calls).toEqual([]);
    await pass(1);
    expect(provider.calls.map((c) => c.method)).toEqual(["createDraft"]);
    expect(message(0)).toMatch(/^Subject: Pl\r$/m);
  });

  it("a flush as the composer closes saves the waiting change at once, and the exit path waits for it", async () => {
    await flushDraftAutosave();
    expect(provider.calls).toEqual([]);
    useComposerStore.getState().setSubject("Plan");
    await vi.advanceTimersByTimeAsync(1000);
    const flushed = flushDraftAutosave();
    stopDraftAutosave();
    useComposerStore.getState().closeComposer();
    vi.useRealTimers();
    expect(await flushDraftWrites()).toBe(true);
    await flushed;
    expect(provider.calls.map((c) => c.method)).toEqual(["createDraft"]);
    expect(message(0)).toMatch(/^Subject: Plan\r$/m);
    vi.useFakeTimers();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(provider.calls).toHaveLength(1);
  });

  it("saves nothing for an account no longer listed, or after it was stopped", async () => {
    useAccountStore.getState().setAccounts([]);
    useComposerStore.getState().setSubject("Plan");
    await pass(AUTOSAVE_DELAY_MS);
    stopDraftAutosave();
    useComposerStore.getState().setSubject("Plan 2");
    await pass(AUTOSAVE_DELAY_MS);
    expect(provider.calls).toEqual([]);
  });
});
