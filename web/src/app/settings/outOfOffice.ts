/**
 * Automatic replies as the server keeps them: Microsoft 365's mailbox setting and Gmail's
 * vacation responder, read and written in one shape. IMAP servers have no such setting.
 */
import { getGraphClient } from "../../services/graph/graphClient";
import { getGmailClient } from "../../services/google/gmailClients";

export interface AutoReply {
  enabled: boolean;
  /** Gmail's subject line; Microsoft 365 has none. */
  subject: string;
  /** The reply, as HTML; Gmail's only one, Microsoft 365's to its own organisation. */
  internalHtml: string;
  /** Microsoft 365's reply to everyone else. */
  externalHtml: string;
  /** Gmail: reply only to the user's contacts. */
  contactsOnly: boolean;
}

export type AutoReplyKind = "graph" | "gmail";

export const autoReplyKind = (provider: string | null | undefined): AutoReplyKind | null =>
  provider === "office365_api" ? "graph" : provider === "gmail_api" ? "gmail" : null;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

interface GraphAutoReplies {
  status?: string;
  internalReplyMessage?: string;
  externalReplyMessage?: string;
  externalAudience?: string;
}

export async function readAutoReply(accountId: string, kind: AutoReplyKind): Promise<AutoReply> {
  if (kind === "graph") {
    const client = await getGraphClient(accountId);
    const s = (await client.getMailboxSettings<{ automaticRepliesSetting?: GraphAutoReplies }>()).automaticRepliesSetting ?? {};
    return {
      // A scheduled reply counts as on: it is set and will go out in its window.
      enabled: s.status === "alwaysEnabled" || s.status === "scheduled",
      subject: "",
      internalHtml: text(s.internalReplyMessage),
      externalHtml: text(s.externalReplyMessage),
      contactsOnly: s.externalAudience === "contactsOnly",
    };
  }
  const v = await (await getGmailClient(accountId)).getVacation();
  return {
    enabled: v.enableAutoReply === true,
    subject: text(v.responseSubject),
    internalHtml: text(v.responseBodyHtml),
    externalHtml: "",
    contactsOnly: v.restrictToContacts === true,
  };
}

export async function writeAutoReply(accountId: string, kind: AutoReplyKind, reply: AutoReply): Promise<void> {
  if (kind === "graph") {
    const client = await getGraphClient(accountId);
    await client.updateAutomaticReplies({
      status: reply.enabled ? "alwaysEnabled" : "disabled",
      internalReplyMessage: reply.internalHtml,
      externalReplyMessage: reply.externalHtml,
      externalAudience: reply.contactsOnly ? "contactsOnly" : "all",
    });
    return;
  }
  await (await getGmailClient(accountId)).updateVacation({
    enableAutoReply: reply.enabled,
    responseSubject: reply.subject,
    responseBodyHtml: reply.internalHtml,
    restrictToContacts: reply.contactsOnly,
  });
}

/** A refusal of the scope, which signing in again with the right permissions cures. */
export const isAccessDenied = (err: unknown): boolean =>
  /\b403\b|AccessDenied|insufficient(Permissions| authentication scopes)/i.test(err instanceof Error ? err.message : String(err));
