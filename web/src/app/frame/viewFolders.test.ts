/** Folders made from the add-view dialog, against the Graph peer through `dariv-hostd`. */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { insertAccount } from "../../core/accounts/accounts";
import { getLabel } from "../../core/data/labels";
import { useAccountStore } from "../../stores/accountStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { graphErrorReply, tokenFor, useGraphPeer, useGraphRoots } from "../../testing/graphPeer";
import { captureConsole } from "../../testing/harness";
import { hostdMissing } from "../../testing/hostdBridge";
import { createViewFolder } from "./viewFolders";

const graph = useGraphPeer();

describe.skipIf(hostdMissing())("folders made from the add-view dialog", () => {
  useDbPeer(migratedHostd);
  captureConsole();

  beforeEach(async () => {
    graph().reset();
    graph().standardFolders();
    useGraphRoots(graph());
    await insertAccount({ id: "m1", email: "me@contoso.test", provider: "office365_api", accessToken: tokenFor("m1") });
  });
  afterEach(() => useAccountStore.setState({ accounts: [], activeAccountId: null }));

  it("makes the folder on the server and keeps it as a user label of the active account", async () => {
    graph().addFolder({ id: "AAMkP", displayName: "Plans" });
    useAccountStore.setState({ activeAccountId: "m1" });

    const folder = await createViewFolder("Q1 plan", "AAMkP");

    const made = [...graph().folders.values()].find((f) => f.displayName === "Q1 plan");
    expect(made).toMatchObject({ parentFolderId: "AAMkP", isHidden: false });
    expect(graph().requests.map((r) => [r.line, r.account])).toEqual([["POST /me/mailFolders/AAMkP/childFolders", "m1"]]);
    expect(folder).toEqual({ id: `graph-${made?.id}`, name: "Q1 plan", remoteId: made?.id, parentRemoteId: "AAMkP", imapFolderPath: null });
    expect(await getLabel("m1", `graph-${made?.id}`)).toMatchObject({
      name: "Q1 plan",
      type: "user",
      imap_folder_path: made?.id,
      parent_remote_id: "AAMkP",
    });
  });

  it("fails without an active account and stores nothing when Graph fails", async () => {
    await expect(createViewFolder("Q1 plan", null)).rejects.toThrow("Inget aktivt konto");
    expect(graph().requests).toEqual([]);

    useAccountStore.setState({ activeAccountId: "m1" });
    graph().answer("POST /me/mailFolders", graphErrorReply(409, "ErrorFolderExists", "A folder with the specified name already exists."));
    await expect(createViewFolder("Q1 plan", null)).rejects.toThrow("Graph API POST error 409: ");
    expect((await getLabel("m1", "graph-AAMk9"))).toBeNull();
    expect([...graph().folders.values()].some((f) => f.displayName === "Q1 plan")).toBe(false);
  });
});
