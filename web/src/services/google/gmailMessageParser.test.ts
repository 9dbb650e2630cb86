/**
 * Gmail messages in the full format, as the service sends them, turned into `ParsedMessage`.
 */
import { describe, expect, it } from "vitest";
import type { GmailMessage, GmailPart } from "./gmailClient";
import { GMAIL_LABEL_SPECIAL_USE, gmailMessageToParsedMessage, gmailSpecialUse, parseSender } from "./gmailMessageParser";

const b64url = (bytes: Uint8Array | string) => Buffer.from(bytes).toString("base64url");

const textPart = (mimeType: string, data: string, contentType = `${mimeType}; charset=UTF-8`): GmailPart => ({
  mimeType,
  filename: "",
  headers: [{ name: "Content-Type", value: contentType }],
  body: { data, size: data.length },
});

function message(fields: { headers?: Array<[string, string]>; payload?: Partial<GmailPart>; labelIds?: string[] | null } = {}): GmailMessage {
  const headers = (fields.headers ?? [["From", "Ann <ann@example.test>"], ["Subject", "Hello"]]).map(([name, value]) => ({ name, value }));
  return {
    id: "m1",
    threadId: "t1",
    ...(fields.labelIds === null ? {} : { labelIds: fields.labelIds ?? ["INBOX", "UNREAD"] }),
    snippet: "Hello there",
    internalDate: "1767225600000",
    sizeEstimate: 2048,
    payload: { mimeType: "text/plain", filename: "", body: { size: 0 }, ...fields.payload, headers: [...headers, ...(fields.payload?.headers ?? [])] },
  };
}

// "こんにちは" in ISO-2022-JP, written out byte by byte: the platform encodes only UTF-8.
const KONNICHIWA_ISO_2022_JP = new Uint8Array([0x1b, 0x24, 0x42, 0x24, 0x33, 0x24, 0x73, 0x24, 0x4b, 0x24, 0x41, 0x24, 0x4f, 0x1b, 0x28, 0x42]);

describe("the sender of the From header", () => {
  it.each<[string, string | null, string | null, string | null]>([
    ["a quoted name and an address in brackets", '"Ann Andersson" <ann@example.test>', "Ann Andersson", "ann@example.test"],
    ["an unquoted name", "Ann <ann@example.test>", "Ann", "ann@example.test"],
    ["a bare address", "ann@example.test", null, "ann@example.test"],
    ["an address in brackets and no name", "<ann@example.test>", null, "ann@example.test"],
    ["a name equal to the address", '"ann@example.test" <ann@example.test>', null, "ann@example.test"],
    ["surrounding blanks on a bare address", "  ann@example.test ", null, "ann@example.test"],
    ["a name holding a quote in the middle", 'A "B" C <x@y.test>', null, 'A "B" C <x@y.test>'],
    ["empty brackets", "Ann <>", "Ann", null],
    ["a UTF-8 B word", "=?UTF-8?B?w4VzYSDDlnN0ZXJsdW5k?= <asa@example.test>", "Åsa Österlund", "asa@example.test"],
    ["an ISO-8859-1 Q word with _ and =E5", "=?iso-8859-1?q?J=F6rgen_=C5kesson?= <j@example.test>", "Jörgen Åkesson", "j@example.test"],
    ["a Windows-1252 Q word", "=?windows-1252?Q?=C5ke?= <e@example.test>", "Åke", "e@example.test"],
    ["a Q word in another charset read as UTF-8", "=?koi8-r?Q?=C3=A5?= <e@example.test>", "å", "e@example.test"],
    ["lower-case b", "=?utf-8?b?QW5u?= <ann@example.test>", "Ann", "ann@example.test"],
    ["malformed base64 stays as its raw text", "=?UTF-8?B?@@@?= <ann@example.test>", "@@@", "ann@example.test"],
    ["two words keep the blank between them", "=?UTF-8?Q?Ann?= =?UTF-8?Q?Berg?= <a@b.test>", "Ann Berg", "a@b.test"],
    ["a Q word ending in a lone =", "=?UTF-8?Q?Ann=?= <a@b.test>", "Ann=", "a@b.test"],
    ["no From header", null, null, null],
  ])("%s", (_name, from, name, address) => {
    expect(parseSender(from)).toEqual({ name, address });
  });
});

describe("a Gmail message as a ParsedMessage", () => {
  it("fills every field from the message and its headers", () => {
    const auth = "mx.google.com; spf=pass (sender ok) smtp.mailfrom=x; dkim=pass header.i=@x; dmarc=pass (p=NONE)";
    const parsed = gmailMessageToParsedMessage(
      message({
        headers: [
          ["from", '"Ann" <ann@example.test>'],
          ["TO", "me@gmail.test"],
          ["Cc", "c@example.test"],
          ["Bcc", "b@example.test"],
          ["Reply-To", "r@example.test"],
          ["Subject", "Hello"],
          ["Subject", "A second subject"],
          ["List-Unsubscribe", "<https://x.test/u>"],
          ["List-Unsubscribe-Post", "List-Unsubscribe=One-Click"],
          ["Authentication-Results", auth],
        ],
        labelIds: ["INBOX", "STARRED", "CATEGORY_UPDATES", "Label_7"],
      }),
    );
    expect(parsed).toEqual({
      id: "m1",
      threadId: "t1",
      fromAddress: "ann@example.test",
      fromName: "Ann",
      toAddresses: "me@gmail.test",
      ccAddresses: "c@example.test",
      bccAddresses: "b@example.test",
      replyTo: "r@example.test",
      subject: "Hello",
      snippet: "Hello there",
      date: 1767225600000,
      internalDate: 1767225600000,
      isRead: true,
      isStarred: true,
      bodyHtml: null,
      bodyText: null,
      rawSize: 2048,
      labelIds: ["INBOX", "STARRED", "CATEGORY_UPDATES", "Label_7"],
      hasAttachments: false,
      attachments: [],
      listUnsubscribe: "<https://x.test/u>",
      listUnsubscribePost: "List-Unsubscribe=One-Click",
      authResults: JSON.stringify({
        spf: { result: "pass", detail: "sender ok" },
        dkim: { result: "pass", detail: null },
        dmarc: { result: "pass", detail: "p=NONE" },
        aggregate: "pass",
      }),
    });
  });

  it.each<[string, Partial<GmailPart>, string | null, string | null]>([
    [
      "multipart/alternative gives both bodies",
      {
        mimeType: "multipart/alternative",
        parts: [textPart("text/plain", b64url("Plain åäö")), textPart("text/html", b64url("<p>Html åäö</p>"))],
      },
      "<p>Html åäö</p>",
      "Plain åäö",
    ],
    ["only an HTML part leaves the text null", { mimeType: "text/html", body: { data: b64url("<b>x</b>"), size: 8 } }, "<b>x</b>", null],
    [
      "the first part with data wins, depth first",
      {
        mimeType: "multipart/mixed",
        parts: [
          { mimeType: "multipart/alternative", filename: "", parts: [textPart("text/plain", ""), textPart("text/plain", b64url("inner"))] },
          textPart("text/plain", b64url("outer")),
        ],
      },
      null,
      "inner",
    ],
    ["padding may be missing", { mimeType: "text/plain", body: { data: b64url("ab"), size: 2 } }, null, "ab"],
    [
      "ISO-8859-1 bytes of a part that names its charset",
      { mimeType: "text/plain", headers: [{ name: "Content-Type", value: "text/plain; charset=ISO-8859-1" }], body: { data: b64url(Buffer.from("Smörgåsbord", "latin1")), size: 11 } },
      null,
      "Smörgåsbord",
    ],
    [
      "ISO-8859-1 bytes without a charset fall back to one character per byte",
      { mimeType: "text/plain", body: { data: b64url(Buffer.from("Smörgåsbord", "latin1")), size: 11 } },
      null,
      "Smörgåsbord",
    ],
    [
      "Windows-1251 text through its own charset",
      {
        mimeType: "text/plain",
        headers: [{ name: "Content-Type", value: 'text/plain; charset="windows-1251"' }],
        body: { data: b64url(new Uint8Array([0xcf, 0xf0, 0xe8, 0xe2, 0xe5, 0xf2])), size: 6 },
      },
      null,
      "Привет",
    ],
    [
      "ISO-2022-JP text through its own charset",
      {
        mimeType: "multipart/alternative",
        parts: [{ ...textPart("text/plain", b64url(KONNICHIWA_ISO_2022_JP), "text/plain; charset=ISO-2022-JP") }],
      },
      null,
      "こんにちは",
    ],
    [
      "UTF-8 bytes under a wrong charset label stay UTF-8",
      { mimeType: "text/plain", headers: [{ name: "Content-Type", value: "text/plain; charset=iso-8859-1" }], body: { data: b64url("Grüße"), size: 7 } },
      null,
      "Grüße",
    ],
    [
      "an unknown charset falls back to one character per byte",
      { mimeType: "text/plain", headers: [{ name: "Content-Type", value: "text/plain; charset=x-unheard-of" }], body: { data: b64url(new Uint8Array([0x41, 0xe9])), size: 2 } },
      null,
      "Aé",
    ],
  ])("%s", (_name, payload, html, text) => {
    const parsed = gmailMessageToParsedMessage(message({ payload }));
    expect([parsed.bodyHtml, parsed.bodyText]).toEqual([html, text]);
  });

  it.each<[string, GmailPart[], Array<Partial<ReturnType<typeof gmailMessageToParsedMessage>["attachments"][number]>>]>([
    [
      "an inline image with a Content-ID and no file name is named after its id",
      [{ mimeType: "image/png", filename: "", headers: [{ name: "content-id", value: "<logo@x>" }, { name: "Content-Disposition", value: "INLINE" }], body: { attachmentId: "A1", size: 10 } }],
      [{ filename: "logo@x", contentId: "logo@x", isInline: true, gmailAttachmentId: "A1", size: 10, mimeType: "image/png" }],
    ],
    [
      "the same image with a file name is not inline",
      [{ mimeType: "image/png", filename: "logo.png", headers: [{ name: "Content-ID", value: "<logo@x>" }, { name: "Content-Disposition", value: "inline" }], body: { attachmentId: "A1", size: 10 } }],
      [{ filename: "logo.png", contentId: "logo@x", isInline: false }],
    ],
    ["a part with an attachment id but neither file name nor Content-ID is left out", [{ mimeType: "image/png", filename: "", headers: [], body: { attachmentId: "A1", size: 10 } }], []],
    ["a file name without an attachment id is left out", [{ mimeType: "text/plain", filename: "a.txt", headers: [], body: { data: b64url("x"), size: 1 } }], []],
    [
      "an empty Content-ID without file name is left out",
      [{ mimeType: "image/gif", filename: "", headers: [{ name: "Content-ID", value: "" }], body: { attachmentId: "A2", size: 1 } }],
      [],
    ],
    [
      "attachments inside nested parts, the part before its children",
      [
        {
          mimeType: "message/rfc822",
          filename: "fwd.eml",
          headers: [],
          body: { attachmentId: "OUTER", size: 100 },
          parts: [{ mimeType: "application/pdf", filename: "inner.pdf", headers: [], body: { attachmentId: "INNER", size: 50 } }],
        },
      ],
      [{ filename: "fwd.eml", gmailAttachmentId: "OUTER", contentId: null }, { filename: "inner.pdf", gmailAttachmentId: "INNER" }],
    ],
  ])("%s", (_name, parts, expected) => {
    const parsed = gmailMessageToParsedMessage(message({ payload: { mimeType: "multipart/mixed", parts } }));
    expect(parsed.attachments).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(parsed.attachments[i]).toMatchObject(e));
    expect(parsed.hasAttachments).toBe(expected.length > 0);
  });

  it.each<[string, string[] | null, boolean, boolean]>([
    ["read and starred without UNREAD and with STARRED", ["INBOX", "STARRED", "CATEGORY_SOCIAL"], true, true],
    ["unread and not starred", ["INBOX", "UNREAD"], false, false],
    ["no label list counts as none", null, true, false],
  ])("%s", (_name, labelIds, isRead, isStarred) => {
    const parsed = gmailMessageToParsedMessage(message({ labelIds }));
    expect([parsed.isRead, parsed.isStarred, parsed.labelIds]).toEqual([isRead, isStarred, labelIds ?? []]);
  });

  it.each<[string, GmailMessage]>([
    ["no payload", { id: "m", threadId: "t", labelIds: [] }],
    ["no root headers", { id: "m", threadId: "t", labelIds: [], payload: { mimeType: "text/plain", filename: "" } }],
    ["body data that is not base64", message({ payload: { mimeType: "text/plain", body: { data: "!!!*", size: 4 } } })],
  ])("fails for %s", (_name, input) => {
    expect(() => gmailMessageToParsedMessage(input)).toThrow();
  });

  it("gives the headers' absence as nulls and no authentication verdict", () => {
    const parsed = gmailMessageToParsedMessage(message({ headers: [] }));
    expect(parsed).toMatchObject({ fromAddress: null, fromName: null, subject: null, toAddresses: null, authResults: null, listUnsubscribe: null });
  });
});

describe("Gmail's system labels", () => {
  it.each<[string, string | null]>([
    ["SPAM", "\\Junk"],
    ["SENT", "\\Sent"],
    ["TRASH", "\\Trash"],
    ["DRAFT", "\\Drafts"],
    ["INBOX", null],
    ["CATEGORY_SOCIAL", null],
    ["Label_1", null],
    ["constructor", null],
  ])("%s", (id, flag) => {
    expect(gmailSpecialUse(id)).toBe(flag);
  });

  it("holds exactly the fourteen system labels", () => {
    expect(Object.keys(GMAIL_LABEL_SPECIAL_USE)).toHaveLength(14);
  });
});

