import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting } from "../../core/settings/settings";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import * as syncManager from "../../sync/syncManager";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { startAddedAccount } from "./accountSetup";

// The sync passes themselves are the sync layer's; here only what the frame asks of it.
vi.mock("../../sync/syncManager", () => ({
  syncAccount: vi.fn(() => Promise.resolve()),
  startBackgroundSync: vi.fn(() => Promise.resolve()),
}));
const syncAccount = vi.mocked(syncManager.syncAccount);
const startBackgroundSync = vi.mocked(syncManager.startBackgroundSync);

useSqliteHost({ migrated: true });
captureConsole();

const account = (id: string, isActive = true): AccountSummary => ({
  id,
  email: `${id}@example.test`,
  displayName: null,
  avatarUrl: null,
  isActive,
  provider: "imap",
});

beforeEach(() => {
  syncAccount.mockClear();
  startBackgroundSync.mockClear();
});

describe("startAddedAccount", () => {
  it("makes the last account active, syncs it now and restarts the background sync of the active ones without a pass", async () => {
    useAccountStore.setState({ accounts: [account("a"), account("paused", false), account("new")], activeAccountId: "a" });
    startAddedAccount();
    expect(useAccountStore.getState().activeAccountId).toBe("new");
    expect(syncAccount.mock.calls).toEqual([["new"]]);
    expect(startBackgroundSync.mock.calls).toEqual([[["a", "new"], true]]);
    await vi.waitFor(async () => expect(await getSetting("active_account_id")).toBe("new"));
  });

  it("logs a failed first sync under the frame's name", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    syncAccount.mockRejectedValueOnce(new Error("connection refused"));
    useAccountStore.setState({ accounts: [account("new")], activeAccountId: null });
    startAddedAccount();
    await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("[PrototypeApp] initial sync failed:", new Error("connection refused")));
  });

  it("does nothing while the store holds no account", () => {
    useAccountStore.setState({ accounts: [], activeAccountId: null });
    startAddedAccount();
    expect(syncAccount).not.toHaveBeenCalled();
    expect(startBackgroundSync).not.toHaveBeenCalled();
  });
});
