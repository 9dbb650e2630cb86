/**
 * One open conversation for the debug panel's tests and its browser page: two messages, one with a
 * downloadable attachment and one without a provider id, one message with Cc and one without.
 */
import { listThread } from "./threadRecords";
import type { V2Message } from "../app/reading/useThreadMessages";
import type { DebugPanelProps } from "../app/chrome/DebugPanel";

export const panelThread = listThread("thread-77", {
  accountId: "acc-1",
  subjectNormalized: "Offert för kontorsflytten",
  messageIds: ["m1", "m2"],
  messageCount: 3,
  unread: true,
  hasAttachments: true,
});

const person = (email: string) => ({ name: email.split("@")[0]!, email });

/** A loaded message of the fixture's conversation; `fields` override. */
export function panelMessage(id: string, fields: Partial<V2Message> = {}): V2Message {
  return {
    id,
    threadId: panelThread.id,
    messageIdHeader: `<${id}@example.se>`,
    inReplyTo: null,
    references: [],
    from: person("karin@flytt.example.se"),
    to: [],
    subject: panelThread.subjectNormalized,
    preview: "",
    bodyHtml: "",
    date: 1_700_000_000_000,
    attachments: [],
    authRaw: null,
    ...fields,
  };
}

export const panelMessages: V2Message[] = [
  panelMessage("m1", {
    to: [person("anna@example.se"), person("inkop@example.se")],
    attachments: [
      { id: "a1", name: "offert.pdf", size: 2048, providerAttachmentId: "2.1", mimeType: "application/pdf", contentId: null, isInline: false },
      { id: "a2", name: "planritning", size: 12, providerAttachmentId: null, mimeType: null, contentId: null, isInline: false },
    ],
  }),
  panelMessage("m2", {
    from: person("anna@example.se"),
    cc: [person("ekonomi@example.se"), person("styrelsen@example.se")],
  }),
];

/** Two accounts, the first active, the inbox with 42 threads and no conversation open. */
export const panelProps: DebugPanelProps = {
  onClose: () => {},
  accounts: [
    { id: "acc-1", email: "anna@example.se", displayName: "Anna", unread: 0 },
    { id: "acc-2", email: "styrelsen@example.se", displayName: "Styrelsen", unread: 4 },
  ],
  activeAccountId: "acc-1",
  activeViewId: "inbox",
  threadCount: 42,
  activeThread: null,
  activeMessages: [],
  sync: { kind: "online", lastSyncedAt: 0 },
};
