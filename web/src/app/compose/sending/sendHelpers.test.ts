import { describe, expect, it } from "vitest";
import type { ThreadMessage } from "../../reading/threadMessages";
import {
  bodyToHtml,
  buildForwardHeader,
  buildReplyQuote,
  buildWindowForwardHtml,
  formatFromAddress,
  formatQuoteDate,
  formatRecipient,
  formatScheduleTime,
  splitAddressList,
  toGraphRecipient,
} from "./sendHelpers";

const person = (name: string, email: string) => ({ name, email, isHuman: true, avatarSeed: email });
// 2026-03-04 09:05 in the test's zone (the suite runs in Europe/Stockholm).
const DATE = new Date(2026, 2, 4, 9, 5).getTime();

describe("buildReplyQuote", () => {
  it.each([
    [
      "named sender, markup signs escaped in name, address and date, body unchanged",
      { fromName: ' A & "B" <x> ', fromEmail: "a<b>@x.se", dateLabel: "4 mars <2026>", bodyHtml: "<p>a & b</p>" },
      '<br><br><div>Den 4 mars &lt;2026&gt; skrev A &amp; "B" &lt;x&gt; &lt;a&lt;b&gt;@x.se&gt;:</div>' +
        '<blockquote style="margin:0 0 0 0.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;"><p>a & b</p></blockquote>',
    ],
    [
      "a name equal to the address is written once",
      { fromName: "a@x.se", fromEmail: "a@x.se", dateLabel: "d", bodyHtml: "" },
      '<br><br><div>Den d skrev a@x.se:</div><blockquote style="margin:0 0 0 0.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;"></blockquote>',
    ],
    [
      "no name",
      { fromName: null, fromEmail: "a@x.se", dateLabel: "d", bodyHtml: "b" },
      '<br><br><div>Den d skrev a@x.se:</div><blockquote style="margin:0 0 0 0.8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555;">b</blockquote>',
    ],
  ])("%s", (_case, input, expected) => {
    expect(buildReplyQuote(input)).toBe(expected);
  });
});

describe("forward headers", () => {
  const message: Pick<ThreadMessage, "from" | "to" | "cc" | "subject" | "date" | "bodyHtml"> = {
    from: person('Ann "A" & Co', "ann@x.se"),
    to: [person("b@y.se", "b@y.se"), person("Bo <B>", "bo@y.se")],
    cc: [],
    subject: 'Q1 <draft> & "final"',
    date: DATE,
    bodyHtml: "<p>hi</p>",
  };

  it("writes the send hook's form with every line, quotes escaped too", () => {
    expect(buildForwardHeader(message)).toBe(
      '<div style="border-top: 1px solid #ccc; padding-top: 12px; margin-top: 12px; font-size: 13px;">' +
        "<div><b>Från:</b> Ann &quot;A&quot; &amp; Co &lt;ann@x.se&gt;</div>" +
        "<div><b>Skickat:</b> 2026-03-04 09:05:00</div>" +
        "<div><b>Till:</b> b@y.se, Bo &lt;B&gt; &lt;bo@y.se&gt;</div>" +
        "<div><b>Ämne:</b> Q1 &lt;draft&gt; &amp; &quot;final&quot;</div></div>" +
        "<div><p>hi</p></div>",
    );
    expect(buildForwardHeader({ ...message, cc: [person("Cy", "c@z.se")] })).toContain(
      "<div><b>Kopia:</b> Cy &lt;c@z.se&gt;</div><div><b>Ämne:",
    );
  });

  it("writes the reply window's form with only the lines that have content", () => {
    const original = {
      fromName: 'Ann "A" & Co',
      fromEmail: "ann@x.se",
      fullDateLabel: "4 mars 2026 <09:05>",
      toRecipients: [{ name: null, email: "b@y.se" }, { name: "Bo", email: "bo@y.se" }],
      ccRecipients: [{ name: "Cy & Co", email: "c@z.se" }],
      subject: 'a < b & "c"',
      bodyHtml: "<p>hi</p>",
    };
    expect(buildWindowForwardHtml(original)).toBe(
      '<br/><div style="border-top:1px solid #ccc;padding-top:12px;margin-top:12px;font-size:13px;">' +
        '<div><b>Från:</b> Ann "A" &amp; Co &lt;ann@x.se&gt;</div>' +
        "<div><b>Skickat:</b> 4 mars 2026 &lt;09:05&gt;</div>" +
        "<div><b>Till:</b> b@y.se, Bo &lt;bo@y.se&gt;</div>" +
        "<div><b>Kopia:</b> Cy &amp; Co &lt;c@z.se&gt;</div>" +
        '<div><b>Ämne:</b> a &lt; b &amp; "c"</div></div><div><p>hi</p></div>',
    );
    const bare = buildWindowForwardHtml({ ...original, fromName: null, fullDateLabel: "", toRecipients: [], ccRecipients: [], bodyHtml: "" });
    expect(bare).toBe(
      '<br/><div style="border-top:1px solid #ccc;padding-top:12px;margin-top:12px;font-size:13px;">' +
        '<div><b>Från:</b> &lt;ann@x.se&gt;</div><div><b>Ämne:</b> a &lt; b &amp; "c"</div></div><div></div>',
    );
  });
});

describe("address texts", () => {
  it.each([
    ["a@x.se; b@y.se,", ["a@x.se", "b@y.se"]],
    ['"Doe, John" <j@x.se>, b@y.se', ['"Doe, John" <j@x.se>', "b@y.se"]],
    ['"Doe; John" <j@x.se>; Bo Ek <bo@y.se>', ['"Doe; John" <j@x.se>', "Bo Ek <bo@y.se>"]],
    [" ,; ,", []],
    ["", []],
  ])("splitAddressList(%j)", (text, expected) => {
    expect(splitAddressList(text)).toEqual(expected);
  });

  it.each([
    ["Doe, John", "j@x.se", '"Doe, John" <j@x.se>'],
    ['Say "hi"', "j@x.se", '"Say \\"hi\\"" <j@x.se>'],
    ["Bo Ek", "bo@y.se", "Bo Ek <bo@y.se>"],
    ["  ", "bo@y.se", "bo@y.se"],
    ["bo@y.se", "bo@y.se", "bo@y.se"],
  ])("formatRecipient(%j, %j)", (name, email, expected) => {
    expect(formatRecipient(name, email)).toBe(expected);
  });

  it("writes the sender with its display name", () => {
    expect([formatFromAddress("a@x.se", " Ann "), formatFromAddress("a@x.se", "  "), formatFromAddress("a@x.se", null)]).toEqual([
      "Ann <a@x.se>",
      "a@x.se",
      "a@x.se",
    ]);
  });

  it.each([
    ["Bo Ek <bo@y.se>", { emailAddress: { address: "bo@y.se", name: "Bo Ek" } }],
    ['"Doe, John" <j@x.se> ', { emailAddress: { address: "j@x.se", name: "Doe, John" } }],
    ["  bo@y.se ", { emailAddress: { address: "bo@y.se" } }],
  ])("toGraphRecipient(%j)", (text, expected) => {
    expect(toGraphRecipient(text)).toEqual(expected);
  });
});

describe("bodies and times", () => {
  it.each([
    ["a < b", "<div>a &lt; b</div>"],
    ["x & y\nz", "<div>x &amp; y<br/>z</div>"],
    ["<p>hi</p>", "<p>hi</p>"],
    ["3 <4 and 5> 2", "<div>3 &lt;4 and 5&gt; 2</div>"],
  ])("bodyToHtml(%j)", (text, expected) => {
    expect(bodyToHtml(text)).toBe(expected);
  });

  it("formats the quote and schedule times in Swedish", () => {
    // The words between date and time are the ICU data's ("kl." in newer releases).
    expect(formatQuoteDate(DATE)).toMatch(/^4 mars 2026 (kl\. )?09:05$/);
    expect(formatQuoteDate(Number.NaN)).toBe("");
    expect(formatScheduleTime(DATE)).toMatch(/^4 mars (kl\. )?09:05$/);
  });
});
