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

export class GraphClient {
  constructor(readonly accountId: string) {}

  /** The attachments of a message, metadata only. */
  listMessageAttachmentsMeta(_messageId: string): Promise<GraphAttachmentMeta[]> {
    return Promise.reject(new Error("not implemented"));
  }
}
