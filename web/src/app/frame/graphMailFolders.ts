/** A mail folder as Microsoft Graph describes it. */
export interface GraphMailFolder {
  id: string;
  displayName: string;
  parentFolderId: string | null;
}

// Placeholder: Microsoft Graph arrives with the Graph client; until then creating a folder fails.
export function createMailFolder(
  _accountId: string,
  _name: string,
  _parentFolderId: string | null,
): Promise<GraphMailFolder> {
  return Promise.reject(new Error("not implemented"));
}
