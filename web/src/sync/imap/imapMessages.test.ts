// @vitest-environment node
/**
 * The conversion of host messages into message records, and the refusals of the body fetch that
 * come before any server is asked. The fetch itself runs against Dovecot in
 * imapMessages.peers.test.ts.
 */
import { describe, expect, it } from "vitest";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { imapFetchAndStoreMessageBody, imapMessageToParsedMessage } from "./imapMessages";
import type { ImapAttachment, ImapMessage } from "./imapTypes";

const ACCOUNT = "acc-7";

/** A message as the host answers it: every key present, null where absent. */
function hostMessage(over: Partial<ImapMessage> = {}): ImapMessage {
  return {
    uid: 42,
    folder: "Archive-2023",
    message_id: "q3-report@example.se",
    in_reply_to: "q3-draft@example.se",
    references: "q3-plan@example.se q3-draft@example.se",
    from_address: "asa@example.se",
    from_name: "Åsa Öberg",
    to_addresses: "Bo Ek <bo@example.se>, cy@example.se",
    cc_addresses: "doerte@example.de",
    bcc_addresses: null,
    reply_to: "team@example.se",
    subject: "Re: Kvartalsrapport",
    date: 1_735_732_800,
    is_read: false,
    is_starred: true,
    is_draft: false,
    body_html: "<p>Se bilagan.</p>",
    body_text: "Se bilagan.",
    snippet: "Se bilagan.",
    raw_size: 18_204,
    list_unsubscribe: "<mailto:unsub@example.se>",
    list_unsubscribe_post: "List-Unsubscribe=One-Click",
    auth_results: '{"spf":"pass"}',
    attachments: [],
    ...over,
  };
}

const PDF: ImapAttachment = {
  part_id: "2",
  filename: "rapport.pdf",
  mime_type: "application/pdf",
  size: 10_240,
  content_id: null,
  is_inline: false,
};
const LOGO: ImapAttachment = {
  part_id: "1.2",
  filename: "logo.png",
  mime_type: "image/png",
  size: 812,
  content_id: "logo@example.se",
  is_inline: true,
};

describe("imapMessageToParsedMessage", () => {
  it("carries every field of a full message over", () => {
    const { parsed, threadable } = imapMessageToParsedMessage(hostMessage({ attachments: [PDF, LOGO] }), ACCOUNT, "archive");
    expect(parsed).toEqual({
      id: "imap-acc-7-Archive-2023-42",
      threadId: "",
      fromAddress: "asa@example.se",
      fromName: "Åsa Öberg",
      toAddresses: "Bo Ek <bo@example.se>, cy@example.se",
      ccAddresses: "doerte@example.de",
      bccAddresses: null,
      replyTo: "team@example.se",
      subject: "Re: Kvartalsrapport",
      snippet: "Se bilagan.",
      date: 1_735_732_800_000,
      isRead: false,
      isStarred: true,
      bodyHtml: "<p>Se bilagan.</p>",
      bodyText: "Se bilagan.",
      rawSize: 18_204,
      internalDate: 1_735_732_800_000,
      labelIds: ["archive", "UNREAD", "STARRED"],
      hasAttachments: true,
      attachments: [
        { filename: "rapport.pdf", mimeType: "application/pdf", size: 10_240, gmailAttachmentId: "2", contentId: null, isInline: false },
        { filename: "logo.png", mimeType: "image/png", size: 812, gmailAttachmentId: "1.2", contentId: "logo@example.se", isInline: true },
      ],
      listUnsubscribe: "<mailto:unsub@example.se>",
      listUnsubscribePost: "List-Unsubscribe=One-Click",
      authResults: '{"spf":"pass"}',
    });
    expect(threadable).toEqual({
      id: "imap-acc-7-Archive-2023-42",
      messageId: "q3-report@example.se",
      // The host's ids in brackets, as header text: the list form is the only one that may list several.
      inReplyTo: "<q3-draft@example.se>",
      references: "<q3-plan@example.se> <q3-draft@example.se>",
      subject: "Re: Kvartalsrapport",
      date: 1_735_732_800_000,
    });
  });

  const body500 = "abcdefghij".repeat(50);
  // An emoji whose two UTF-16 units would be units 200 and 201.
  const emojiAt200 = `${"x".repeat(199)}😀${"y".repeat(40)}`;

  it.each<[string, Partial<ImapMessage>, string]>([
    ["the host's snippet when there is one", { snippet: "From the host", body_text: body500 }, "From the host"],
    ["an empty host snippet stays empty", { snippet: "", body_text: body500 }, ""],
    ["else the first 200 units of the text body", { snippet: null, body_text: body500 }, body500.slice(0, 200)],
    ["a short text body whole", { snippet: null, body_text: "Kort." }, "Kort."],
    ["never half an emoji", { snippet: null, body_text: emojiAt200 }, "x".repeat(199)],
    ["the empty text without a text body", { snippet: null, body_text: null, body_html: "<p>Only HTML</p>" }, ""],
  ])("snippet: %s", (_label, over, snippet) => {
    expect(imapMessageToParsedMessage(hostMessage(over), ACCOUNT, "INBOX").parsed.snippet).toBe(snippet);
  });

  it.each<[string, Partial<ImapMessage>, string[]]>([
    ["read, not starred", { is_read: true, is_starred: false, is_draft: false }, ["INBOX"]],
    ["unread", { is_read: false, is_starred: false, is_draft: false }, ["INBOX", "UNREAD"]],
    ["unread, starred draft, in that order", { is_read: false, is_starred: true, is_draft: true }, ["INBOX", "UNREAD", "STARRED", "DRAFT"]],
    ["read draft", { is_read: true, is_starred: false, is_draft: true }, ["INBOX", "DRAFT"]],
  ])("label ids: %s", (_label, over, labelIds) => {
    expect(imapMessageToParsedMessage(hostMessage(over), ACCOUNT, "INBOX").parsed.labelIds).toEqual(labelIds);
  });

  it.each<[string, ImapAttachment[], boolean]>([
    ["no parts", [], false],
    ["an inline image alone", [LOGO], true],
    ["an attachment", [PDF], true],
  ])("hasAttachments with %s", (_label, attachments, has) => {
    const { parsed } = imapMessageToParsedMessage(hostMessage({ attachments }), ACCOUNT, "INBOX");
    expect(parsed.hasAttachments).toBe(has);
    expect(parsed.attachments).toHaveLength(attachments.length);
  });

  it("keeps an unreadable date at 0 in the record and for threading", () => {
    const { parsed, threadable } = imapMessageToParsedMessage(hostMessage({ date: 0 }), ACCOUNT, "INBOX");
    expect([parsed.date, parsed.internalDate, threadable.date]).toEqual([0, 0, 0]);
  });

  it.each<[string, string | null]>([
    ["no Message-ID", null],
    ["an empty Message-ID", ""],
  ])("threads a message with %s under its synthetic identifier, which it never carries as a header", (_label, messageId) => {
    const { parsed, threadable } = imapMessageToParsedMessage(hostMessage({ message_id: messageId }), ACCOUNT, "archive");
    expect(threadable.messageId).toBe("synthetic-acc-7-Archive-2023-42@dariv.local");
    expect(JSON.stringify(parsed)).not.toContain("synthetic-");
    expect(parsed).not.toHaveProperty("_messageIdHeader");
  });
});

describe("imapFetchAndStoreMessageBody refuses", () => {
  const host = useSqliteHost({ migrated: true });
  captureConsole();

  it.each<[string, string]>([
    ["imap-acc-9-INBOX-5", "[imapFetchAndStoreMessageBody] Unexpected message ID format: imap-acc-9-INBOX-5"],
    ["msg-18f2a", "[imapFetchAndStoreMessageBody] Unexpected message ID format: msg-18f2a"],
    ["imap-acc-7-INBOX", "[imapFetchAndStoreMessageBody] Missing UID separator in: imap-acc-7-INBOX"],
    ["imap-acc-7--5", "[imapFetchAndStoreMessageBody] Could not extract folder/UID from: imap-acc-7--5"],
    ["imap-acc-7-Archive-2023-", "[imapFetchAndStoreMessageBody] Could not extract folder/UID from: imap-acc-7-Archive-2023-"],
    ["imap-acc-7-Archive-2023-x9", "[imapFetchAndStoreMessageBody] Could not extract folder/UID from: imap-acc-7-Archive-2023-x9"],
    // Well formed, so the account is looked up: there is none.
    ["imap-acc-7-Archive-2023-42", "[imapFetchAndStoreMessageBody] Account acc-7 not found"],
  ])("%s", async (messageId, text) => {
    await expect(imapFetchAndStoreMessageBody(ACCOUNT, messageId)).rejects.toThrow(new Error(text));
    const names = host().calls.map((c) => c.name);
    expect(names.filter((n) => n.startsWith("imap_") || n === "db_execute_batch")).toEqual([]);
  });
});
