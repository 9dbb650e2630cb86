import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getLabel } from "../../core/data/labels";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useAccountStore } from "../../stores/accountStore";
import { createMailFolder } from "./graphMailFolders";
import { createViewFolder } from "./viewFolders";

// Graph itself is not reachable from a test; what the frame does with its answer is.
vi.mock("./graphMailFolders", () => ({ createMailFolder: vi.fn() }));

useSqliteHost({ migrated: true });
captureConsole();

beforeEach(() => {
  vi.mocked(createMailFolder).mockReset();
});
afterEach(() => useAccountStore.setState({ accounts: [], activeAccountId: null }));

describe("folders made from the add-view dialog", () => {
  it("keeps the new Graph folder as a user label of the active account", async () => {
    await insertAccount({ id: "m1", email: "me@contoso.test", provider: "office365_api" });
    useAccountStore.setState({ activeAccountId: "m1" });
    vi.mocked(createMailFolder).mockResolvedValue({ id: "AAMk9", displayName: "Q1 plan", parentFolderId: "AAMkP" });

    const folder = await createViewFolder("Q1 plan", "AAMkP");

    expect(createMailFolder).toHaveBeenCalledWith("m1", "Q1 plan", "AAMkP");
    expect(folder).toEqual({ id: "graph-AAMk9", name: "Q1 plan", remoteId: "AAMk9", parentRemoteId: "AAMkP", imapFolderPath: null });
    expect(await getLabel("m1", "graph-AAMk9")).toMatchObject({
      name: "Q1 plan",
      type: "user",
      imap_folder_path: "AAMk9",
      parent_remote_id: "AAMkP",
    });
  });

  it("fails without an active account and stores nothing when Graph fails", async () => {
    await expect(createViewFolder("Q1 plan", null)).rejects.toThrow("Inget aktivt konto");
    expect(createMailFolder).not.toHaveBeenCalled();

    await insertAccount({ id: "m1", email: "me@contoso.test", provider: "office365_api" });
    useAccountStore.setState({ activeAccountId: "m1" });
    vi.mocked(createMailFolder).mockRejectedValue(new Error("not implemented"));
    await expect(createViewFolder("Q1 plan", null)).rejects.toThrow("not implemented");
    expect(await getLabel("m1", "graph-AAMk9")).toBeNull();
  });
});
