import { describe, expect, it } from "vitest";
import {
  dedupeByMessageIdHeader,
  htmlToPlainText,
  normalizeEmail,
  normalizeMessageIdHeader,
  parseAddressList,
  type AddressEntry,
} from "./addresses";

describe("parseAddressList", () => {
  const cases: Array<[string, string | null, AddressEntry[]]> = [
    ["nothing", null, []],
    ["empty text", "", []],
    ["bare and named", "a@x.se, Ann Bo <b@y.se>", [
      { name: null, email: "a@x.se" },
      { name: "Ann Bo", email: "b@y.se" },
    ]],
    ["quoted name with a comma", '"Doe, John" <j@x.se>', [{ name: "Doe, John", email: "j@x.se" }]],
    ["unquoted name with a comma", "Doe, John <j@x.se>, k@x.se", [
      { name: "Doe, John", email: "j@x.se" },
      { name: null, email: "k@x.se" },
    ]],
    ["comma inside the brackets", "Odd <a,b@x.se>", [{ name: "Odd", email: "a,b@x.se" }]],
    ["blank pieces dropped, blanks trimmed", " ,  <c@z.se> , ", [{ name: null, email: "c@z.se" }]],
    ["an empty group's name is an entry", "undisclosed-recipients:;", [{ name: null, email: "undisclosed-recipients:;" }]],
    ["a rest without @ after the last address", "a@x.se, Team, Staff", [
      { name: null, email: "a@x.se" },
      { name: null, email: "Team, Staff" },
    ]],
    ["empty quoted name", '"" <e@x.se>', [{ name: null, email: "e@x.se" }]],
  ];
  it.each(cases)("%s", (_label, text, expected) => {
    expect(parseAddressList(text)).toEqual(expected);
  });
});

describe("htmlToPlainText", () => {
  const cases: Array<[string, string, string]> = [
    ["paragraph, br and three empty paragraphs", "<p>Hello</p><br><p></p><p></p><p></p>", "Hello"],
    ["empty paragraphs between two texts", "<p>Hello</p><br/><p></p><p></p><p></p><p>World</p>", "Hello\n\n World"],
    ["style and script dropped across lines", "<STYLE>\np{x:1}\n</style>A<script type=x>\nalert(1)</SCRIPT>B", "A B"],
    ["br forms and block ends", "a<br>b<BR/>c<br />d<div>e</div><h3>f</h3><li>g</li>", "a\nb\nc\nd e\n f\n g"],
    ["other tags become blanks", "<b>bold</b><i>it</i>", "bold it"],
    ["entities", "&lt;b&gt; &quot;x&quot; it&#39;s it&#039;s a&nbsp;b &amp;", "<b> \"x\" it's it's a b &"],
    ["a doubly escaped entity stays one level escaped", "&amp;lt;b&amp;gt;", "&lt;b&gt;"],
    ["blanks and tabs collapse", "a \t  b", "a b"],
    ["four line breaks become two", "a\n\n\n\nb", "a\n\nb"],
  ];
  it.each(cases)("%s", (_label, html, expected) => {
    expect(htmlToPlainText(html)).toBe(expected);
  });
});

describe("address and header normalisation", () => {
  it("normalises addresses and Message-ID headers", () => {
    expect(normalizeEmail("  Ann.Bo@X.SE ")).toBe("ann.bo@x.se");
    const headers: Array<[string | null, string | null]> = [
      [null, null],
      ["", null],
      [" <> ", null],
      [" <id@host> ", "id@host"],
      ["id@host", "id@host"],
      ["<<id@host>>", "<id@host>"],
    ];
    for (const [header, expected] of headers) expect(normalizeMessageIdHeader(header)).toBe(expected);
  });

  it("drops later copies of a Message-ID and keeps every record without one", () => {
    const records = [
      { n: 1, messageIdHeader: "<a@x>" },
      { n: 2, messageIdHeader: null },
      { n: 3, messageIdHeader: "a@x" },
      { n: 4 },
      { n: 5, messageIdHeader: "<>" },
      { n: 6, messageIdHeader: "<b@x>" },
      { n: 7, messageIdHeader: " <b@x>" },
    ];
    expect(dedupeByMessageIdHeader(records).map((r) => r.n)).toEqual([1, 2, 4, 5, 6]);
  });
});
