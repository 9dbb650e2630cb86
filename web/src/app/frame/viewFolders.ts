import { upsertLabel } from "../../core/data/labels";
import { getGraphClient } from "../../services/graph/graphClient";
import { useAccountStore } from "../../stores/accountStore";
import type { UserFolder } from "../list/useV2Views";

/** Only Microsoft 365 accounts reached through Graph can get a new folder from the add-view dialog. */
export const offersViewFolderCreation = (provider: string | null | undefined) => provider === "office365_api";

/**
 * Creates a folder in the active account and keeps it as a user label, so that it can become a
 * view at once. The account is read when the folder is made, not when the dialog opened: it may
 * have been removed in between.
 */
export async function createViewFolder(name: string, parentRemoteId: string | null): Promise<UserFolder> {
  const accountId = useAccountStore.getState().activeAccountId;
  if (!accountId) throw new Error("Inget aktivt konto");
  const folder = await (await getGraphClient(accountId)).createMailFolder(name, parentRemoteId);
  const id = "graph-" + folder.id;
  await upsertLabel({
    id,
    accountId,
    name: folder.displayName,
    type: "user",
    imapFolderPath: folder.id,
    parentRemoteId: folder.parentFolderId ?? null,
  });
  return { id, name: folder.displayName, remoteId: folder.id, parentRemoteId: folder.parentFolderId ?? null, imapFolderPath: null };
}
