import { getAccount } from "../../core/accounts/accounts";
import { upsertLabel } from "../../core/data/labels";
import { getEmailProvider } from "../../services/emailProviders";
import { getGraphClient } from "../../services/graph/graphClient";
import { useAccountStore } from "../../stores/accountStore";
import type { UserFolder } from "../list/useV2Views";

/** Only Microsoft 365 accounts reached through Graph can get a new folder from the add-view dialog. */
export const offersViewFolderCreation = (provider: string | null | undefined) => provider === "office365_api";

/** The accounts whose provider can make a folder the move dialog then moves into. */
export const offersMoveFolderCreation = (provider: string | null | undefined) =>
  provider === "office365_api" || provider === "gmail_api" || provider === "imap";

// The account is read when the folder is made, not when the dialog opened: it may have been
// removed in between.
function activeAccountId(): string {
  const accountId = useAccountStore.getState().activeAccountId;
  if (!accountId) throw new Error("Inget aktivt konto");
  return accountId;
}

/** Keeps a folder just made on the server as a user label, so that it can be a view or a move target at once. */
async function keepFolderLabel(accountId: string, folder: UserFolder, storedPath: string): Promise<UserFolder> {
  await upsertLabel({
    id: folder.id,
    accountId,
    name: folder.name,
    type: "user",
    imapFolderPath: storedPath,
    parentRemoteId: folder.parentRemoteId,
  });
  return folder;
}

/** Creates a folder in the active account from the add-view dialog, under the parent's Graph id. */
export async function createViewFolder(name: string, parentRemoteId: string | null): Promise<UserFolder> {
  const accountId = activeAccountId();
  const folder = await (await getGraphClient(accountId)).createMailFolder(name, parentRemoteId);
  const id = "graph-" + folder.id;
  const parent = folder.parentFolderId ?? null;
  return keepFolderLabel(
    accountId,
    { id, name: folder.displayName, remoteId: folder.id, parentRemoteId: parent, imapFolderPath: null },
    folder.id,
  );
}

/**
 * Creates a folder in the active account from the move dialog, through the account's mail
 * provider. IMAP names the parent by its folder path; Graph and Gmail by its name.
 */
export async function createMoveFolder(name: string, parent: UserFolder | null): Promise<UserFolder> {
  const accountId = activeAccountId();
  const kind = (await getAccount(accountId))?.provider ?? null;
  const graph = kind === "office365_api";
  const imap = kind === "imap";
  const parentArg = parent === null ? undefined : imap ? (parent.imapFolderPath ?? parent.name) : parent.name;
  const created = await (await getEmailProvider(accountId)).createFolder(name, parentArg);
  const parentRemoteId = graph ? (parent?.remoteId ?? null) : null;
  return keepFolderLabel(
    accountId,
    {
      id: graph ? "graph-" + created.id : created.id,
      name: created.name,
      remoteId: graph ? created.id : null,
      parentRemoteId,
      imapFolderPath: imap ? created.path : null,
    },
    graph ? created.id : created.path,
  );
}
