import { describe, expect, it, vi } from "vitest";
import type { GraphMessage } from "../../services/graph/graphClient";
import { parseAuthenticationResults, type AuthResults } from "../authenticationResults";
import { formatGraphRecipient, graphMessageToParsedMessage, graphMetadataToParsedMessage } from "./graphMessageParser";

const v = (result: string, detail: string | null = null) => ({ result, detail });
const U = v("unknown");

describe("parseAuthenticationResults", () => {
  it.each<[string, Array<{ name: string; value: string }>, AuthResults | null]>([
    [
      "all three pass, DMARC with properties but no note",
      [{ name: "Authentication-Results", value: "mx.example; spf=pass (sender IP is 1.2.3.4) smtp.mailfrom=a.org; dkim=pass (signature was verified) header.d=a.org; dmarc=pass action=none header.from=a.org" }],
      { spf: v("pass", "sender IP is 1.2.3.4"), dkim: v("pass", "signature was verified"), dmarc: v("pass"), aggregate: "pass" },
    ],
    [
      "two DKIM clauses, the passing one counts",
      [{ name: "authentication-results", value: "mx; dkim=fail (bad sig) header.d=x; dkim=pass (good) header.d=y; spf=none" }],
      { spf: v("none"), dkim: v("pass", "good"), dmarc: U, aggregate: "warning" },
    ],
    [
      "an arc note before the own SPF clause",
      [{ name: "Authentication-Results", value: "mx; arc=pass (i=1 spf=fail dkim=pass dmarc=pass); spf=pass (ok) smtp.mailfrom=x" }],
      { spf: v("fail"), dkim: v("pass"), dmarc: v("pass"), aggregate: "pass" },
    ],
    [
      "softfail, DKIM none, no DMARC",
      [{ name: "Authentication-Results", value: "mx; spf=softfail (x); dkim=none" }],
      { spf: v("softfail", "x"), dkim: v("none"), dmarc: U, aggregate: "warning" },
    ],
    ["SPF and DKIM fail", [{ name: "Authentication-Results", value: "mx; spf=fail; dkim=fail" }], { spf: v("fail"), dkim: v("fail"), dmarc: U, aggregate: "fail" }],
    ["SPF hardfail and DKIM fail", [{ name: "Authentication-Results", value: "mx; spf=hardfail; dkim=fail" }], { spf: v("hardfail"), dkim: v("fail"), dmarc: U, aggregate: "fail" }],
    ["SPF and DKIM pass, no DMARC", [{ name: "Authentication-Results", value: "mx; spf=pass; dkim=pass" }], { spf: v("pass"), dkim: v("pass"), dmarc: U, aggregate: "pass" }],
    ["DMARC fail whatever the rest", [{ name: "Authentication-Results", value: "mx; spf=pass; dkim=pass; dmarc=fail (p=reject)" }], { spf: v("pass"), dkim: v("pass"), dmarc: v("fail", "p=reject"), aggregate: "fail" }],
    ["no verdicts at all", [{ name: "Authentication-Results", value: "mx.example; none" }], { spf: U, dkim: U, dmarc: U, aggregate: "unknown" }],
    [
      "received-spf only",
      [{ name: "Received-SPF", value: "Pass (protection.outlook.com: domain of a.org designates 1.2.3.4) receiver=x" }],
      { spf: v("pass", "protection.outlook.com: domain of a.org designates 1.2.3.4"), dkim: U, dmarc: U, aggregate: "warning" },
    ],
    [
      "both authentication headers: the first plain one only; a folded value is one line",
      [
        { name: "ARC-Authentication-Results", value: "i=1; mx; spf=fail; dkim=fail; dmarc=fail" },
        { name: "Authentication-Results", value: "mx;\r\n\tspf=pass\r\n (folded\r\n note);\n dkim=pass; dmarc=pass" },
        { name: "Authentication-Results", value: "mx; dmarc=fail" },
        { name: "Received-SPF", value: "Fail" },
      ],
      { spf: v("pass", "folded note"), dkim: v("pass"), dmarc: v("pass"), aggregate: "pass" },
    ],
    ["the arc header alone", [{ name: "ARC-Authentication-Results", value: "i=1; spf=pass; dkim=pass; dmarc=pass" }], { spf: v("pass"), dkim: v("pass"), dmarc: v("pass"), aggregate: "pass" }],
    ["none of the three headers", [{ name: "Subject", value: "spf=pass" }], null],
  ])("%s", (_name, headers, expected) => {
    expect(parseAuthenticationResults(headers)).toEqual(expected);
  });

  it("writes its JSON with the keys in their order", () => {
    const parsed = parseAuthenticationResults([{ name: "Authentication-Results", value: "spf=pass (a); dkim=none" }]);
    expect(JSON.stringify(parsed)).toBe(
      '{"spf":{"result":"pass","detail":"a"},"dkim":{"result":"none","detail":null},"dmarc":{"result":"unknown","detail":null},"aggregate":"warning"}',
    );
  });
});

const base: GraphMessage = {
  id: "AAMk-1",
  conversationId: "conv-1",
  subject: "Hello",
  bodyPreview: "Hi there",
  receivedDateTime: "2026-03-01T10:00:00Z",
  isRead: true,
  isDraft: false,
  flag: { flagStatus: "notFlagged" },
  hasAttachments: false,
};

describe("graphMessageToParsedMessage", () => {
  it.each<[string, Partial<GraphMessage>, string[], string | undefined, Record<string, unknown>]>([
    ["an HTML body gets a plain-text twin", { body: { contentType: "html", content: "<p>Hi&nbsp;<b>you</b></p>" } }, [], undefined, { bodyHtml: "<p>Hi&nbsp;<b>you</b></p>", bodyText: "Hi you" }],
    ["a text body", { body: { contentType: "Text", content: "a < b" } }, [], undefined, { bodyHtml: null, bodyText: "a < b" }],
    ["an untyped body without markup", { body: { content: "plain" } }, [], undefined, { bodyHtml: null, bodyText: "plain" }],
    ["an untyped body with markup", { body: { content: "<div>x</div>" } }, [], undefined, { bodyHtml: "<div>x</div>", bodyText: "x" }],
    ["an HTML body with no text", { body: { contentType: "html", content: "<img src=x>" } }, [], undefined, { bodyHtml: "<img src=x>", bodyText: null }],
    ["an empty body", { body: { contentType: "html", content: "" } }, [], undefined, { bodyHtml: null, bodyText: null }],
    ["no body", { body: null }, [], undefined, { bodyHtml: null, bodyText: null }],
    ["an unread flagged draft", { isRead: false, isDraft: true, flag: { flagStatus: "flagged" } }, ["DRAFT"], undefined, { labelIds: ["DRAFT", "UNREAD", "STARRED"], isRead: false, isStarred: true }],
    ["flag labels in order", { isRead: false, isDraft: true, flag: { flagStatus: "flagged" } }, ["INBOX"], undefined, { labelIds: ["INBOX", "UNREAD", "STARRED", "DRAFT"] }],
    [
      "recipients with and without names",
      {
        from: { emailAddress: { address: "a@x.org", name: "Ann" } },
        toRecipients: [{ emailAddress: { address: "b@x.org", name: "Bo" } }, { emailAddress: { address: "c@x.org", name: "" } }],
        ccRecipients: [],
        replyTo: [{ emailAddress: { address: "r1@x.org", name: "R" } }, { emailAddress: { address: "r2@x.org" } }],
      },
      [],
      undefined,
      { fromAddress: "a@x.org", fromName: "Ann", toAddresses: "Bo <b@x.org>, c@x.org", ccAddresses: "", bccAddresses: null, replyTo: "r1@x.org" },
    ],
    ["Message-ID falls back to internetMessageId", { internetMessageId: "<imid@x>", internetMessageHeaders: [{ name: "Subject", value: "s" }] }, [], undefined, { _messageIdHeader: "<imid@x>", authResults: null }],
    [
      "headers by any case, the last occurrence winning",
      {
        internetMessageId: "<imid@x>",
        internetMessageHeaders: [
          { name: "message-id", value: "<first@x>" },
          { name: "MESSAGE-ID", value: "<last@x>" },
          { name: "References", value: "<r1@x> <r2@x>" },
          { name: "in-reply-to", value: "<r2@x>" },
          { name: "List-Unsubscribe", value: "<mailto:u@x>" },
          { name: "List-Unsubscribe-Post", value: "List-Unsubscribe=One-Click" },
        ],
      },
      [],
      undefined,
      {
        _messageIdHeader: "<last@x>",
        _referencesHeader: "<r1@x> <r2@x>",
        _inReplyToHeader: "<r2@x>",
        listUnsubscribe: "<mailto:u@x>",
        listUnsubscribePost: "List-Unsubscribe=One-Click",
      },
    ],
    ["no headers read", { internetMessageHeaders: null }, [], undefined, { authResults: null, _referencesHeader: null, listUnsubscribe: null }],
    ["a given thread id wins", {}, [], "thread-9", { threadId: "thread-9" }],
    ["the conversation is the thread otherwise", {}, [], undefined, { threadId: "conv-1" }],
    [
      "attachments expanded",
      { attachments: [{ id: "att1", name: "", contentType: "image/png", size: 10, isInline: true, contentId: "img1" }, { id: "att2", name: "a.pdf", contentType: "application/pdf", size: 99, isInline: false }] },
      [],
      undefined,
      {
        hasAttachments: true,
        attachments: [
          { filename: "attachment", mimeType: "image/png", size: 10, gmailAttachmentId: "att1", contentId: "img1", isInline: true },
          { filename: "a.pdf", mimeType: "application/pdf", size: 99, gmailAttachmentId: "att2", contentId: null, isInline: false },
        ],
      },
    ],
    ["attachments only announced", { hasAttachments: true }, [], undefined, { hasAttachments: true, attachments: [] }],
    ["times in milliseconds", {}, [], undefined, { date: Date.parse("2026-03-01T10:00:00Z"), internalDate: Date.parse("2026-03-01T10:00:00Z"), rawSize: 0 }],
    ["no subject or preview", { subject: null, bodyPreview: null }, [], undefined, { subject: null, snippet: "" }],
  ])("%s", (_name, fields, labels, threadId, expected) => {
    expect(graphMessageToParsedMessage({ ...base, ...fields }, labels, threadId)).toMatchObject(expected);
  });

  it("stores the verdicts as JSON text", () => {
    const parsed = graphMessageToParsedMessage({ ...base, internetMessageHeaders: [{ name: "Authentication-Results", value: "dmarc=pass" }] }, []);
    expect(JSON.parse(parsed.authResults ?? "null")).toMatchObject({ dmarc: { result: "pass", detail: null }, aggregate: "pass" });
  });

  it("takes the clock only for a message without a receive time, and copies the labels", () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    try {
      const labels = ["INBOX"];
      const parsed = graphMessageToParsedMessage({ ...base, receivedDateTime: null }, labels);
      expect([parsed.date, parsed.internalDate]).toEqual([1_700_000_000_000, 1_700_000_000_000]);
      expect(parsed.labelIds).not.toBe(labels);
      expect(labels).toEqual(["INBOX"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("converts metadata without the body and always by conversation", () => {
    const parsed = graphMetadataToParsedMessage({ ...base, body: { contentType: "html", content: "<p>x</p>" } }, ["SENT"]);
    expect([parsed.bodyHtml, parsed.bodyText, parsed.threadId, parsed.labelIds]).toEqual([null, null, "conv-1", ["SENT"]]);
  });

  it.each([
    [{ address: "a@x.org", name: "Ann" }, "Ann <a@x.org>"],
    [{ address: "a@x.org", name: "" }, "a@x.org"],
    [{ address: "a@x.org" }, "a@x.org"],
  ])("formatGraphRecipient(%o) is %s", (address, text) => {
    expect(formatGraphRecipient(address)).toBe(text);
  });
});
