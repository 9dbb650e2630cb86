/**
 * The Microsoft Graph REST client of one Microsoft 365 account.
 *
 * Placeholder until the Graph mail work lands: no request is made, so every call fails and its
 * callers keep what they have.
 */

/** One attachment of a message as Graph lists it, without its content. */
export interface GraphAttachmentMeta {
  id?: string | null;
  name?: string | null;
  contentType?: string | null;
  size?: number | null;
  isInline?: boolean | null;
  contentId?: string | null;
}

/** A recipient as Graph writes one. */
export interface GraphRecipient {
  emailAddress: { address: string; name?: string };
}

/** A message to be delivered later by Exchange; `deferredSendTime` is ISO 8601 in UTC. */
export interface GraphDeferredMessage {
  subject: string;
  body: { contentType: "HTML" | "Text"; content: string };
  toRecipients: GraphRecipient[];
  ccRecipients: GraphRecipient[];
  bccRecipients: GraphRecipient[];
  deferredSendTime: string;
}

/** A file attachment of a draft; `contentBytes` is standard base64. */
export interface GraphFileAttachment {
  name: string;
  contentType: string;
  contentBytes: string;
}

export class GraphClient {
  constructor(readonly accountId: string) {}

  /** The attachments of a message, metadata only. */
  listMessageAttachmentsMeta(_messageId: string): Promise<GraphAttachmentMeta[]> {
    return Promise.reject(new Error("not implemented"));
  }

  /**
   * GET of a path under the Graph root; `query` becomes URL form parameters, `headers` are sent
   * besides the client's own (e.g. `ConsistencyLevel` for `$search`).
   */
  get<T>(_path: string, _query?: Readonly<Record<string, string>>, _headers?: Readonly<Record<string, string>>): Promise<T> {
    return Promise.reject(new Error("not implemented"));
  }

  /** A draft that Exchange holds until its deferred-send time (set through the message's extended property). */
  createDeferredMessage(_message: GraphDeferredMessage): Promise<{ id: string }> {
    return Promise.reject(new Error("not implemented: createDeferredMessage"));
  }

  /** Adds a file to a draft, one request per file. */
  addFileAttachment(_messageId: string, _file: GraphFileAttachment): Promise<void> {
    return Promise.reject(new Error("not implemented: addFileAttachment"));
  }

  /** Sends a draft; a deferred one waits on the server for its time. */
  sendDraft(_messageId: string): Promise<void> {
    return Promise.reject(new Error("not implemented: sendDraft"));
  }

  /** POST of a JSON body to a path under the Graph root. */
  post<T>(_path: string, _body: unknown): Promise<T> {
    return Promise.reject(new Error("not implemented"));
  }
}

const testClients = new Map<string, GraphClient>();

/** The Graph client of the account. */
export async function getGraphClient(accountId: string): Promise<GraphClient> {
  return testClients.get(accountId) ?? new GraphClient(accountId);
}

/** Test seam: `getGraphClient` answers this client for the account until it is set to null. */
export function setGraphClientForTests(accountId: string, client: GraphClient | null): void {
  if (client) testClients.set(accountId, client);
  else testClients.delete(accountId);
}
