// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildRawEmail } from "./buildRawEmail";
import type { MimeEnvironment, RawEmailInput } from "./types";

const MS = Date.UTC(2026, 11, 13, 19, 3, 57, 123);

/** A fixed clock, and a random source that walks the base-36 digits: 0, 1, 2, … z, 0, … */
function fixed(): MimeEnvironment {
  let k = 0;
  return { now: () => MS, random: () => ((k++ % 36) + 0.5) / 36 };
}

/** The message text, after checking that the output is URL-safe base64 without padding. */
function decode(raw: string): string {
  expect(raw).toMatch(/^[A-Za-z0-9_-]*$/);
  expect(raw.length % 4).not.toBe(1);
  const bytes = Buffer.from(raw, "base64url");
  expect(bytes.toString("base64url")).toBe(raw);
  return bytes.toString("utf8");
}

const base: RawEmailInput = { from: "Ann Bo <ann@x.se>", to: ["bo@y.se"], subject: "Hello", htmlBody: "<p>Hi</p>" };
const build = (over: Partial<RawEmailInput> = {}) => decode(buildRawEmail({ ...base, ...over }, fixed()));
const headerBlock = (text: string) => text.slice(0, text.indexOf("\r\n\r\n")).split("\r\n");
const b64 = (text: string) => Buffer.from(text).toString("base64");

describe("buildRawEmail", () => {
  it("writes a message without attachments as one multipart/alternative", () => {
    const text = build({ cc: ["Cy <cy@z.se>"], bcc: ["dee@z.se"], inReplyTo: "<p1@x.se>", references: "<p0@x.se> <p1@x.se>" });
    const alt = "----=_Part_1797188637123_89abcdefgh";
    expect(text).toBe(
      [
        'From: "Ann Bo" <ann@x.se>',
        "To: bo@y.se",
        'Cc: "Cy" <cy@z.se>',
        "Bcc: dee@z.se",
        "Date: Sun, 13 Dec 2026 19:03:57 GMT",
        "Message-ID: <1797188637123.01234567@x.se>",
        "Subject: Hello",
        "MIME-Version: 1.0",
        "In-Reply-To: <p1@x.se>",
        "References: <p0@x.se> <p1@x.se>",
        `Content-Type: multipart/alternative; boundary="${alt}"`,
        "",
        `--${alt}`,
        "Content-Type: text/plain; charset=UTF-8",
        "",
        "Hi",
        "",
        `--${alt}`,
        "Content-Type: text/html; charset=UTF-8",
        "",
        "<p>Hi</p>",
        "",
        `--${alt}--`,
      ].join("\r\n"),
    );
  });

  it("puts pasted images and inline attachments in multipart/related inside multipart/mixed", () => {
    const text = build({
      htmlBody: '<p>Hi<img alt="a" src="data:image/png;base64,iVBORw0KGgo=" width="2"></p><img src="data:image/gif;base64,R0lGODlh">',
      attachments: [
        { filename: "notes.txt", mimeType: "text/plain", content: b64("hello") },
        { filename: "logo.png", mimeType: "image/png", content: "AAAA", inline: true, contentId: "<logo@x>" },
        { filename: "lost.png", mimeType: "image/png", content: "QkJC", inline: true },
      ],
    });
    const mixed = "----=_Mixed_1797188637123_89abcdefgh";
    const related = "----=_Related_1797188637123_ijklmnopqr";
    const alt = "----=_Alt_1797188637123_stuvwxyz01";
    expect(text).toBe(
      [
        'From: "Ann Bo" <ann@x.se>',
        "To: bo@y.se",
        "Date: Sun, 13 Dec 2026 19:03:57 GMT",
        "Message-ID: <1797188637123.01234567@x.se>",
        "Subject: Hello",
        "MIME-Version: 1.0",
        `Content-Type: multipart/mixed; boundary="${mixed}"`,
        "",
        `--${mixed}`,
        `Content-Type: multipart/related; boundary="${related}"`,
        "",
        `--${related}`,
        `Content-Type: multipart/alternative; boundary="${alt}"`,
        "",
        `--${alt}`,
        "Content-Type: text/plain; charset=UTF-8",
        "",
        "Hi",
        "",
        `--${alt}`,
        "Content-Type: text/html; charset=UTF-8",
        "",
        '<p>Hi<img alt="a" src="cid:inline_1797188637123_0@zentaquor" width="2"></p><img src="cid:inline_1797188637123_1@zentaquor">',
        "",
        `--${alt}--`,
        "",
        `--${related}`,
        "Content-Type: image/png",
        "Content-Transfer-Encoding: base64",
        "Content-ID: <inline_1797188637123_0@zentaquor>",
        "Content-Disposition: inline",
        "",
        "iVBORw0KGgo=",
        "",
        `--${related}`,
        "Content-Type: image/gif",
        "Content-Transfer-Encoding: base64",
        "Content-ID: <inline_1797188637123_1@zentaquor>",
        "Content-Disposition: inline",
        "",
        "R0lGODlh",
        "",
        `--${related}`,
        'Content-Type: image/png; name="logo.png"',
        "Content-Transfer-Encoding: base64",
        "Content-ID: <logo@x>",
        'Content-Disposition: inline; filename="logo.png"',
        "",
        "AAAA",
        "",
        `--${related}--`,
        "",
        `--${mixed}`,
        'Content-Type: text/plain; name="notes.txt"',
        "Content-Transfer-Encoding: base64",
        'Content-Disposition: attachment; filename="notes.txt"',
        "",
        "aGVsbG8=",
        "",
        `--${mixed}--`,
      ].join("\r\n"),
    );
    // The inline attachment without a content id has nothing to be referred to by: it is left out.
    expect(text).not.toContain("lost.png");
    expect(text).not.toContain("QkJC");
  });

  // The MIME skeleton: boundary lines and Content-Type lines, with the boundaries by their prefix.
  const skeleton = (text: string) =>
    text
      .split("\r\n")
      .filter((l) => l.startsWith("--") || l.startsWith("Content-Type:"))
      .map((l) => l.replace(/----=_(\w+?)_\d+_[0-9a-z]+/g, "$1"));

  it.each<[string, Partial<RawEmailInput>, string[]]>([
    [
      "inline parts only: related around the alternative",
      { htmlBody: '<img src="data:image/png;base64,AAAA">' },
      [
        'Content-Type: multipart/related; boundary="Related"',
        "--Related",
        'Content-Type: multipart/alternative; boundary="Alt"',
        "--Alt", "Content-Type: text/plain; charset=UTF-8", "--Alt", "Content-Type: text/html; charset=UTF-8", "--Alt--",
        "--Related", "Content-Type: image/png",
        "--Related--",
      ],
    ],
    [
      "attachments only: mixed around the alternative",
      { attachments: [{ filename: "a.pdf", mimeType: "application/pdf", content: "JVBERg==", inline: false }, { filename: "b.bin", mimeType: "", content: "AA==" }] },
      [
        'Content-Type: multipart/mixed; boundary="Mixed"',
        "--Mixed",
        'Content-Type: multipart/alternative; boundary="Alt"',
        "--Alt", "Content-Type: text/plain; charset=UTF-8", "--Alt", "Content-Type: text/html; charset=UTF-8", "--Alt--",
        "--Mixed", 'Content-Type: application/pdf; name="a.pdf"',
        "--Mixed", 'Content-Type: application/octet-stream; name="b.bin"',
        "--Mixed--",
      ],
    ],
    [
      "an inline attachment without a content id: as if there were none",
      { attachments: [{ filename: "x.png", mimeType: "image/png", content: "AAAA", inline: true, contentId: "" }] },
      [
        'Content-Type: multipart/alternative; boundary="Part"',
        "--Part", "Content-Type: text/plain; charset=UTF-8", "--Part", "Content-Type: text/html; charset=UTF-8", "--Part--",
      ],
    ],
  ])("%s", (_label, over, expected) => {
    expect(skeleton(build(over))).toEqual(expected);
  });

  it.each<[string, Partial<RawEmailInput>, string]>([
    ["a quoted two-word name", { from: '"Ann Bo" <a@x.se>' }, 'From: "Ann Bo" <a@x.se>'],
    ["an unquoted two-word name", { from: "Ann Bo<a@x.se>" }, 'From: "Ann Bo" <a@x.se>'],
    ["a bracketed address with blanks around", { from: " <a@x.se> " }, "From: a@x.se"],
    ["a bare address", { from: "a@x.se" }, "From: a@x.se"],
    ["a non-ASCII name", { from: "Jürgen <j@x.se>" }, "From: =?UTF-8?B?SsO8cmdlbg==?= <j@x.se>"],
    ["a name ending in a backslash", { from: "Ann\\ <a@x.se>" }, 'From: "Ann\\\\" <a@x.se>'],
    ["text around an address that is not a name", { from: 'Ann "Bo" <a@x.se>' }, "From: a@x.se"],
    ["an empty to list", { to: [] }, "To: "],
    ["a to list of one empty entry", { to: [""] }, "To: "],
    ["several entries on one line", { to: ["A <a@x.se>", "", " b@x.se "] }, 'To: "A" <a@x.se>, b@x.se'],
    ["a non-ASCII subject", { subject: "Grüße" }, "Subject: =?UTF-8?B?R3LDvMOfZQ==?="],
    ["a subject carrying a header", { subject: "Hi\r\nBcc: x@y.se" }, "Subject: Hi  Bcc: x@y.se"],
    ["a NUL in a subject", { subject: "a\0b" }, "Subject: a b"],
    ["a name carrying a header", { to: ["Bo\nBcc: x@y.se <b@x.se>"] }, 'To: "Bo Bcc: x@y.se" <b@x.se>'],
    ["In-Reply-To carrying a header", { inReplyTo: "<a@x>\r\nBcc: x@y.se" }, "In-Reply-To: <a@x> <Bcc:> <x@y.se>"],
    ["a bare In-Reply-To id", { inReplyTo: "p1@x.se" }, "In-Reply-To: <p1@x.se>"],
    ["bare and bracketed References ids", { references: " p0@x.se  <p1@x.se> local-7" }, "References: <p0@x.se> <p1@x.se> <local-7>"],
    ["a sender without @", { from: "nobody" }, "Message-ID: <1797188637123.01234567@dariv.local>"],
    ["a sender with an empty domain", { from: "Ann <ann@>" }, "Message-ID: <1797188637123.01234567@dariv.local>"],
    ["a sender with two @", { from: "Ann <a@b.se@c.se>" }, "Message-ID: <1797188637123.01234567@b.se>"],
  ])("header: %s", (_label, over, line) => {
    const headers = headerBlock(build(over));
    const name = line.slice(0, line.indexOf(":") + 1);
    expect(headers.filter((h) => h.startsWith(name))).toEqual([line]);
    // No input makes a header of its own.
    expect(headers.every((h) => /^[A-Za-z-]+: /.test(h))).toBe(true);
    expect(headers.some((h) => h.startsWith("Bcc:"))).toBe(false);
  });

  it("leaves out Cc and Bcc without entries and In-Reply-To and References when not given", () => {
    const names = headerBlock(build({ cc: [], bcc: [""], inReplyTo: "", references: undefined })).map((h) => h.split(":")[0]);
    expect(names).toEqual(["From", "To", "Date", "Message-ID", "Subject", "MIME-Version", "Content-Type"]);
  });

  it("writes a long non-ASCII subject as one encoded word", () => {
    const subject = "Återkoppling på offerten ".repeat(12);
    const line = headerBlock(build({ subject })).find((h) => h.startsWith("Subject: ")) as string;
    const m = /^Subject: =\?UTF-8\?B\?([A-Za-z0-9+/]+=*)\?=$/.exec(line);
    expect(m).not.toBeNull();
    expect(Buffer.from(m?.[1] ?? "", "base64").toString("utf8")).toBe(subject);
  });

  it("escapes file names and keeps them on one line", () => {
    const text = build({ attachments: [{ filename: 'a"b\\c\r\nBcc: x@y.se.txt', mimeType: "text/plain", content: "AA==" }] });
    expect(text).toContain('Content-Type: text/plain; name="a\\"b\\\\c  Bcc: x@y.se.txt"\r\n');
    expect(text).toContain('Content-Disposition: attachment; filename="a\\"b\\\\c  Bcc: x@y.se.txt"\r\n');
    expect(text.split("\r\n").some((l) => l.startsWith("Bcc:"))).toBe(false);
  });

  const parts = (text: string) => {
    const lines = text.split("\r\n");
    const body = (type: string) => {
      const start = lines.indexOf(`Content-Type: ${type}; charset=UTF-8`) + 2;
      const end = lines.findIndex((l, i) => i >= start && l.startsWith("------=_"));
      return lines.slice(start, end - 1).join("\r\n");
    };
    return { text: body("text/plain"), html: body("text/html") };
  };

  it.each<[string, string, string]>([
    ["paragraphs and line breaks", "<p>One</p><P>Two<br>x<BR/>y<br />z<br class=\"q\">w</P>", "One\r\n\r\nTwo\r\nx\r\ny\r\nz\r\nw"],
    ["entities, ampersand last", "&amp;lt; &lt;b&gt;&nbsp;&amp;amp; &quot;", "&lt; <b> &amp; &quot;"],
    ["tags removed, text trimmed", "  <div><span>a</span> <b>b</b></div>\n ", "a b"],
    ["bare and lone line ends", "a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"],
  ])("plain text: %s", (_label, htmlBody, expected) => {
    expect(parts(build({ htmlBody })).text).toBe(expected);
  });

  it("writes the HTML with CRLF line ends and otherwise as given", () => {
    expect(parts(build({ htmlBody: "<p>a</p>\nb\rc\r\n<i>ü</i>" })).html).toBe("<p>a</p>\r\nb\r\nc\r\n<i>ü</i>");
  });

  it.each([
    ["single quotes", "<img src='data:image/png;base64,AAAA'>"],
    ["a remote image", '<img src="https://x.se/a.png">'],
    ["a data URL that is not base64", '<img src="data:image/svg+xml,%3Csvg%3E">'],
    ["an upper-case tag", '<IMG src="data:image/png;base64,AAAA">'],
    ["src without white space before it", '<img data-src="data:image/png;base64,AAAA">'],
  ])("keeps an image written with %s in the HTML", (_label, htmlBody) => {
    const text = build({ htmlBody });
    expect(parts(text).html).toBe(htmlBody);
    expect(text).not.toContain("Content-ID:");
  });

  it("never pads and never uses the standard alphabet's + and /", () => {
    // Subjects of every length modulo 3, and bytes that base64 writes as + and / in the standard alphabet.
    for (const subject of ["a", "ab", "abc", "\u00fb\u00ff\u00fe", "??>>"]) {
      const raw = buildRawEmail({ ...base, subject, htmlBody: "?>~\u00ff" }, fixed());
      expect(raw).not.toMatch(/[=+/]/);
      expect(decode(raw)).toContain(`Subject: ${subject.charCodeAt(0) > 127 ? "=?UTF-8?B?" : subject}`);
    }
  });

  const attachmentLines = (content: string) => {
    const lines = build({ attachments: [{ filename: "a.bin", mimeType: "application/octet-stream", content }] }).split("\r\n");
    const start = lines.indexOf('Content-Disposition: attachment; filename="a.bin"') + 2;
    return lines.slice(start, lines.length - 2);
  };
  const digits = (n: number) => "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".repeat(5).slice(0, n);

  it.each<[string, string, string[]]>([
    ["empty content", "", [""]],
    ["one short line", "QUJD", ["QUJD"]],
    ["exactly one line", digits(76), [digits(76)]],
    ["one character over", digits(77), [digits(76), digits(77).slice(76)]],
    ["exactly two lines", digits(152), [digits(76), digits(152).slice(76)]],
    ["line breaks and blanks in the data", `${digits(40)}\n${digits(40)}\r\n QQ== `, [`${digits(40)}${digits(36)}`, `${digits(40).slice(36)}QQ==`]],
    ["the URL-safe alphabet", "-_-_", ["+/+/"]],
  ])("cuts attachment data into lines of 76: %s", (_label, content, expected) => {
    expect(attachmentLines(content)).toEqual(expected);
  });

  it("builds a 25 MB message whose attachment decodes to its bytes", () => {
    const bytes = new Uint8Array(25 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2654435761) >>> 24;
    const content = Buffer.from(bytes).toString("base64");
    const text = build({
      subject: "Stor bilaga ✓",
      attachments: [{ filename: "big.bin", mimeType: "application/octet-stream", content }],
    });
    const lines = text.split("\r\n");
    const start = lines.indexOf('Content-Disposition: attachment; filename="big.bin"') + 2;
    const data = lines.slice(start, lines.length - 2);
    expect(data.slice(0, -1).every((l) => l.length === 76)).toBe(true);
    expect(Buffer.from(data.join(""), "base64").equals(Buffer.from(bytes))).toBe(true);
    // Tens of megabytes through the builder and back: seconds on a small, busy machine.
  }, 120_000);

  it("reads the clock once: Date, Message-ID, boundaries and content ids agree", () => {
    let t = MS;
    const env: MimeEnvironment = { now: () => (t += 1000), random: () => 0.5 };
    const text = decode(buildRawEmail({ ...base, htmlBody: '<img src="data:image/png;base64,AAAA">' }, env));
    const stamps = new Set(text.match(/17971886\d{5}/g));
    expect([...stamps]).toEqual([String(MS + 1000)]);
    expect(text).toContain("Date: Sun, 13 Dec 2026 19:03:58 GMT");
  });
});
