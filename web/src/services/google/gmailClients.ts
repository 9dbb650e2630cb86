/**
 * Placeholder for the Google client registry. The change that brings the Gmail client and Google
 * sign-in replaces this module in place, keeping `getGmailClient` and the label calls of
 * `GmailClient` as they are declared here. Until then a client registered through the test seam
 * is answered; any other account gets a client whose calls reject as not implemented.
 */

export interface GmailLabelColor {
  backgroundColor: string;
  textColor: string;
}

/** A label as the Gmail service answers it. */
export interface GmailLabel {
  id: string;
  name: string;
  type: string;
  color?: GmailLabelColor;
  messagesTotal?: number;
  messagesUnread?: number;
}

/** The fields of a label to change; a field left out stays as it is, a null colour removes it. */
export interface GmailLabelChanges {
  name?: string;
  color?: GmailLabelColor | null;
}

export interface GmailClient {
  readonly accountId: string;
  createLabel(name: string, color?: GmailLabelColor): Promise<GmailLabel>;
  updateLabel(labelId: string, changes: GmailLabelChanges): Promise<GmailLabel>;
  deleteLabel(labelId: string): Promise<void>;
}

const notImplemented = (name: string) => Promise.reject(new Error(`not implemented: ${name}`));

function placeholderClient(accountId: string): GmailClient {
  return {
    accountId,
    createLabel: () => notImplemented("createLabel"),
    updateLabel: () => notImplemented("updateLabel"),
    deleteLabel: () => notImplemented("deleteLabel"),
  };
}

const registered = new Map<string, GmailClient>();

/** The account's Gmail client. */
export async function getGmailClient(accountId: string): Promise<GmailClient> {
  return registered.get(accountId) ?? placeholderClient(accountId);
}

/** Test seam: the client `getGmailClient` answers for the account. */
export function setGmailClientForTests(accountId: string, client: GmailClient): void {
  registered.set(accountId, client);
}

/** Test seam: forget every registered client. */
export function clearGmailClientsForTests(): void {
  registered.clear();
}
