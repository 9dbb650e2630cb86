import { describe, expect, it } from "vitest";
import { base64DecodedSize, generatedMessageId, ImapProvider, parseImapMessageId } from "./imapProvider";
import { extractAlternativeBodies, parseRawHeaders, sentSnippet, snippetFromRaw, splitFrom } from "./rawMessageText";

describe("parseImapMessageId", () => {
  it.each<[string, { folder: string; uid: number } | null]>([
    ["imap-acc1-INBOX-42", { folder: "INBOX", uid: 42 }],
    ["imap-acc1-Work-Projects-7", { folder: "Work-Projects", uid: 7 }],
    ["imap-acc1-Skr&AOQ-p &- Co-3", { folder: "Skr&AOQ-p &- Co", uid: 3 }],
    ["imap-acc1-INBOX-12abc", { folder: "INBOX", uid: 12 }],
    ["imap-acc1-INBOX", null],
    ["imap-acc1--5", null],
    ["imap-acc1-INBOX-x", null],
    ["imap-acc1-INBOX-", null],
    ["imap-acc2-INBOX-42", null],
    ["imap-sent-1700000000000-k3j2", null],
  ])("%s", (id, expected) => {
    expect(parseImapMessageId(id, "imap-acc1-")).toEqual(expected);
    expect(new ImapProvider("acc1").parseImapMessageId(id)).toEqual(expected);
  });

  it("takes another prefix when given one", () => {
    expect(new ImapProvider("acc1").parseImapMessageId("x-Sent-9", "x-")).toEqual({ folder: "Sent", uid: 9 });
  });
});

describe("groupByFolder", () => {
  it("keeps first-appearance order of folders and given order of UIDs, skipping what does not parse", () => {
    const lines: string[] = [];
    const warn = console.warn;
    console.warn = (...a: unknown[]) => void lines.push(a.join(" "));
    try {
      const groups = new ImapProvider("a").groupByFolder([
        "imap-a-Sent-9",
        "imap-a-INBOX-3",
        "bogus",
        "imap-a-Sent-2",
        "imap-a-INBOX-1",
      ]);
      expect(groups).toEqual([
        { folder: "Sent", uids: [9, 2] },
        { folder: "INBOX", uids: [3, 1] },
      ]);
      expect(lines).toEqual(["[IMAP] Skipping invalid IMAP message ID: bogus"]);
    } finally {
      console.warn = warn;
    }
  });
});

describe("base64DecodedSize", () => {
  it.each([
    ["QUJDRA==", 4],
    ["QUJD", 3],
    ["QUJDRA=", 4],
    ["QUJD\r\nREVG", 6],
    ["", 0],
    [" \n", 0],
  ])("%j is %i bytes", (data, size) => {
    expect(base64DecodedSize(data)).toBe(size);
  });
});

it("generates ids that no parse mistakes for a server message", () => {
  const id = generatedMessageId("draft", 1700000000000);
  expect(id).toMatch(/^imap-draft-1700000000000-[0-9a-z]+$/);
  expect(new ImapProvider("acc1").parseImapMessageId(id)).toBeNull();
});

describe("reading a sent message", () => {
  const alternative = [
    "From: =?UTF-8?Q?=C3=85sa?= <asa@example.se>",
    "To: bo@example.se",
    "Subject: Hej",
    "Subject: Hej igen",
    "X-Folded: one",
    "\ttwo",
    'Content-Type: multipart/mixed; boundary="mix"',
    "",
    "--mix",
    'Content-Type: multipart/alternative; boundary="alt"',
    "",
    "--alt",
    "Content-Type: text/plain; charset=UTF-8",
    "",
    "Rad  ett\r\nRad två",
    "",
    "--alt",
    "Content-Type: text/html; charset=UTF-8",
    "",
    "<p>Rad&nbsp;ett</p>",
    "",
    "--alt--",
    "--mix",
    "Content-Disposition: attachment; filename=a.txt",
    "",
    "QUJD",
    "--mix--",
    "",
  ].join("\r\n");

  it("takes the last of repeated headers, unfolds, and keeps encoded words as written", () => {
    const headers = parseRawHeaders(alternative);
    expect(headers.get("subject")).toBe("Hej igen");
    expect(headers.get("x-folded")).toBe("one two");
    expect(headers.get("from")).toBe("=?UTF-8?Q?=C3=85sa?= <asa@example.se>");
    expect(headers.has("content-disposition")).toBe(false);
  });

  it.each<[string, string, { html: string | null; text: string | null }, string]>([
    [
      "multipart with an alternative part",
      alternative,
      { html: "<p>Rad&nbsp;ett</p>", text: "Rad  ett\r\nRad två" },
      "Rad ett Rad två",
    ],
    ["single part html", "Subject: x\r\nContent-Type: text/html\r\n\r\n<b>Fet</b>   text\r\n", { html: "<b>Fet</b>   text\r\n", text: null }, "Fet text"],
    ["no blank line", "Subject: x", { html: null, text: null }, ""],
    [
      "multipart without an alternative part",
      'Content-Type: multipart/mixed; boundary="m"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nBara text\r\n--m--\r\n',
      { html: null, text: null },
      "Bara text",
    ],
  ])("%s", (_label, text, bodies, snippet) => {
    expect(extractAlternativeBodies(text)).toEqual(bodies);
    expect(sentSnippet(text, extractAlternativeBodies(text))).toBe(snippet);
  });

  it("cuts a preview at 200 characters without splitting a surrogate pair", () => {
    const text = `Content-Type: text/plain\r\n\r\n${"a".repeat(199)}😀 tail`;
    expect(snippetFromRaw(text, 200)).toBe("a".repeat(199));
  });

  it.each<[string, string | null, string]>([
    ['"Åsa Öberg" <asa@example.se>', '"Åsa Öberg"', "asa@example.se"],
    ["Bo <bo@example.se>", "Bo", "bo@example.se"],
    ["<cy@example.se>", "", "cy@example.se"],
    ["  dan@example.se ", null, "dan@example.se"],
    ["", null, ""],
  ])("splits From %j", (from, fromName, fromAddress) => {
    expect(splitFrom(from)).toEqual({ fromName, fromAddress });
  });
});
