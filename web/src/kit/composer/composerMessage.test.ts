import { describe, expect, it } from "vitest";
import {
  buildForwardHtml,
  buildReplyQuoteHtml,
  composerOptionsFor,
  matchShortcut,
  prefixedSubject,
  replyRecipients,
  substituteTemplateVariables,
  templateValues,
  type SourceMessage,
} from "./composerMessage";

const DATE = "12/1/2025, 11:00:00 AM";
const fixedDate = () => DATE;

const source = (over: Partial<SourceMessage> = {}): SourceMessage => ({
  id: "m1",
  thread_id: "t1",
  from_name: "Ann <Ek>",
  from_address: "ann@example.se",
  reply_to: null,
  to_addresses: "me@example.se, Bo <bo@example.se>",
  cc_addresses: "cy@example.se, ME@example.se",
  subject: "Avtal & villkor",
  body_html: '<p onclick="x()">Hej<script>alert(1)</script></p>',
  body_text: null,
  date: Date.UTC(2025, 11, 1, 10),
  ...over,
});

describe("reply quote and forward blocks", () => {
  it.each([
    [
      "name and address, sanitised HTML body",
      source(),
      `<br><br><div style="border-left:2px solid #ccc;padding-left:12px;margin-left:0;color:#666">On ${DATE}, Ann &lt;Ek&gt; &lt;ann@example.se&gt; wrote:<br><p>Hej</p></div>`,
    ],
    [
      "address only, text body escaped",
      source({ from_name: null, body_html: null, body_text: 'a < b & "c"' }),
      `<br><br><div style="border-left:2px solid #ccc;padding-left:12px;margin-left:0;color:#666">On ${DATE}, ann@example.se wrote:<br>a &lt; b &amp; &quot;c&quot;</div>`,
    ],
    [
      "no sender at all",
      source({ from_name: null, from_address: null, body_html: null, body_text: null }),
      `<br><br><div style="border-left:2px solid #ccc;padding-left:12px;margin-left:0;color:#666">On ${DATE}, Unknown wrote:<br></div>`,
    ],
  ])("reply quote: %s", (_, message, expected) => {
    expect(buildReplyQuoteHtml(message, fixedDate)).toBe(expected);
  });

  it("forward block, byte for byte", () => {
    expect(buildForwardHtml(source(), fixedDate)).toBe(
      "<br><br>---------- Forwarded message ---------<br>" +
        "From: Ann &lt;Ek&gt; &lt;ann@example.se&gt;<br>" +
        `Date: ${DATE}<br>` +
        "Subject: Avtal &amp; villkor<br>" +
        "To: me@example.se, Bo &lt;bo@example.se&gt;<br>" +
        "<br><p>Hej</p>",
    );
  });
});

describe("subjects and recipients of answers", () => {
  it.each([
    ["Re: ", "Avtal", "Re: Avtal"],
    ["Re: ", "Re: Avtal", "Re: Avtal"],
    ["Re: ", "RE: Avtal", "RE: Avtal"],
    ["Re: ", null, "Re: "],
    ["Fwd: ", "fwd: Avtal", "fwd: Avtal"],
    ["Fwd: ", "Re: Avtal", "Fwd: Re: Avtal"],
  ] as const)("%s on %s", (prefix, subject, expected) => {
    expect(prefixedSubject(prefix, subject)).toBe(expected);
  });

  it("reply goes to Reply-To before the sender; reply-all leaves out the own address in any case and repeats", () => {
    expect(replyRecipients(source({ reply_to: "list@example.se" }), "reply", ["me@example.se"])).toEqual({ to: ["list@example.se"], cc: [] });
    expect(replyRecipients(source({ to_addresses: "me@example.se, Bo <bo@example.se>, ann@example.se" }), "replyAll", ["me@example.se"])).toEqual({
      to: ["ann@example.se", "Bo <bo@example.se>"],
      cc: ["cy@example.se"],
    });
  });

  it("opens a reply and a forward with their threading fields", () => {
    expect(composerOptionsFor("reply", source(), ["me@example.se"])).toMatchObject({
      mode: "reply",
      to: ["ann@example.se"],
      subject: "Re: Avtal & villkor",
      threadId: "t1",
      inReplyToMessageId: "m1",
    });
    expect(composerOptionsFor("forward", source(), [])).toMatchObject({ to: [], subject: "Fwd: Avtal & villkor" });
  });
});

describe("template placeholders", () => {
  const values = templateValues({
    recipientName: "  Anna  Maria   Ek ",
    recipientEmail: "anna@example.se",
    myName: "Dariv <Test>",
    myEmail: "me@example.se",
    subject: "Q&A",
    now: new Date(2026, 0, 5, 12),
  });

  it("splits a three-word name into the first word and the other two", () => {
    expect(values["{{first_name}}"]).toBe("Anna");
    expect(values["{{last_name}}"]).toBe("Maria Ek");
    expect(values["{{date}}"]).toBe("January 5, 2026");
    expect(values["{{day}}"]).toBe("Monday");
  });

  it("replaces every placeholder, escaped, and leaves a body without placeholders alone", () => {
    expect(substituteTemplateVariables("<p>Hi {{first_name}} {{last_name}}, from {{my_name}} re {{subject}} {{first_name}}</p>", values)).toBe(
      "<p>Hi Anna Maria Ek, from Dariv &lt;Test&gt; re Q&amp;A Anna</p>",
    );
    expect(substituteTemplateVariables("<p>{first_name}</p>", values)).toBe("<p>{first_name}</p>");
  });

  it("takes the first template in list order whose shortcut ends the text", () => {
    const templates = [
      { id: "a", shortcut: null },
      { id: "b", shortcut: ";hi" },
      { id: "c", shortcut: "hi" },
    ];
    expect(matchShortcut("Well ;hi", templates)?.id).toBe("b");
    expect(matchShortcut("Well hi", templates)?.id).toBe("c");
    expect(matchShortcut("Well hi there", templates)).toBeNull();
  });
});
