import { describe, expect, it } from "vitest";
import {
  computeReplyRecipients,
  filterAddresses,
  replyTabFields,
  stripOneReplyPrefix,
  type HeaderRecipient,
  type ReplyRecipientMode,
} from "./replyRecipients";

const p = (email: string, name: string | null = null): HeaderRecipient => ({ name, email });
const ME = "me@dariv.se";
const addresses = (list: readonly HeaderRecipient[]) => list.map((r) => r.email);

interface Case {
  name: string;
  from: HeaderRecipient;
  to?: HeaderRecipient[];
  cc?: HeaderRecipient[];
  replyTo?: HeaderRecipient[];
  myEmail?: string | null;
  mode: ReplyRecipientMode;
  want: { to: string[]; cc: string[]; own: boolean };
}

const CASES: Case[] = [
  {
    name: "plain reply goes to the sender only",
    from: p("anna@x.se", "Anna"),
    to: [p(ME), p("bo@x.se")],
    cc: [p("cia@x.se")],
    mode: "reply",
    want: { to: ["anna@x.se"], cc: [], own: false },
  },
  {
    name: "reply all: sender and To without me, Cc minus To",
    from: p("anna@x.se"),
    to: [p(ME), p("bo@x.se")],
    cc: [p("cia@x.se"), p("BO@x.se"), p(" Me@Dariv.se ")],
    mode: "replyAll",
    want: { to: ["anna@x.se", "bo@x.se"], cc: ["cia@x.se"], own: false },
  },
  {
    name: "own message, reply: its To",
    from: p("ME@dariv.se"),
    to: [p("bo@x.se")],
    cc: [p("cia@x.se")],
    mode: "reply",
    want: { to: ["bo@x.se"], cc: [], own: true },
  },
  {
    name: "own message, reply all: its To, and Cc not already in To",
    from: p(ME),
    to: [p("bo@x.se"), p("cia@x.se")],
    cc: [p("CIA@x.se"), p("dan@x.se")],
    mode: "replyAll",
    want: { to: ["bo@x.se", "cia@x.se"], cc: ["dan@x.se"], own: true },
  },
  {
    name: "own message to myself only falls back to the sender",
    from: p(ME),
    to: [p(ME)],
    mode: "replyAll",
    want: { to: [ME], cc: [], own: true },
  },
  {
    name: "Reply-To wins over the sender",
    from: p("noreply@shop.se"),
    to: [p(ME)],
    replyTo: [p("support@shop.se"), p("SUPPORT@shop.se ")],
    mode: "reply",
    want: { to: ["support@shop.se"], cc: [], own: false },
  },
  {
    name: "reply all with Reply-To: Reply-To plus To, no duplicates, not me",
    from: p("list@x.se"),
    to: [p(" Support@Shop.se"), p(ME), p("bo@x.se")],
    replyTo: [p("support@shop.se")],
    mode: "replyAll",
    want: { to: ["support@shop.se", "bo@x.se"], cc: [], own: false },
  },
  {
    name: "a message whose only recipient was me goes back to the sender",
    from: p("anna@x.se"),
    to: [p(ME)],
    mode: "replyAll",
    want: { to: ["anna@x.se"], cc: [], own: false },
  },
  {
    name: "entries without @ and blanks never become recipients",
    from: p("anna@x.se"),
    to: [p("undisclosed-recipients"), p("   "), p("bo@x.se")],
    cc: [p("group"), p("")],
    replyTo: [p("nobody")],
    mode: "replyAll",
    want: { to: ["anna@x.se", "bo@x.se"], cc: [], own: false },
  },
  {
    name: "except the lone sender when nothing else is left",
    from: p("MAILER-DAEMON"),
    to: [p("local-only")],
    mode: "replyAll",
    want: { to: ["MAILER-DAEMON"], cc: [], own: false },
  },
  {
    name: "without my own address nothing is excluded",
    from: p("anna@x.se"),
    to: [p(ME)],
    myEmail: null,
    mode: "replyAll",
    want: { to: ["anna@x.se", ME], cc: [], own: false },
  },
];

describe("computeReplyRecipients", () => {
  it.each(CASES)("$name", ({ from, to = [], cc = [], replyTo = [], myEmail = ME, mode, want }) => {
    const result = computeReplyRecipients({ from, to, cc, replyTo, myEmail, mode });
    expect({ to: addresses(result.to), cc: addresses(result.cc), own: result.repliedToOwnMessage }).toEqual(want);
  });

  it("hands back the caller's own objects", () => {
    const bo = p("bo@x.se", "Bo");
    expect(filterAddresses([bo, p("BO@x.se")])[0]).toBe(bo);
  });
});

describe("stripOneReplyPrefix", () => {
  it.each([
    ["Fwd: x", "x"],
    ["  re :  Offert ", "Offert"],
    ["SV: VB: Möte", "VB: Möte"],
    ["FW:Re: a", "Re: a"],
    ["Reply about RE: x", "Reply about RE: x"],
    ["Svar: x", "Svar: x"],
    ["", ""],
  ])("%j → %j", (subject, want) => {
    expect(stripOneReplyPrefix(subject)).toBe(want);
  });
});

describe("a tab's subject and recipients", () => {
  const original = {
    subject: "Fwd: Offert",
    fromName: null,
    fromEmail: "anna@x.se",
    toRecipients: [p(ME)],
    ccRecipients: [p("bo@x.se", "Bo Ek")],
    replyToRecipients: [],
  };
  it.each([
    ["reply", "SV: Offert", [{ name: "anna@x.se", email: "anna@x.se" }], []],
    ["replyAll", "SV: Offert", [{ name: "anna@x.se", email: "anna@x.se" }], [{ name: "Bo Ek", email: "bo@x.se" }]],
    ["forward", "VB: Offert", [], []],
  ] as const)("%s", (mode, subject, to, cc) => {
    expect(replyTabFields(original, mode, ME)).toEqual({ subject, to, cc });
  });

  it("keeps a second prefix behind the new one", () => {
    expect(replyTabFields({ ...original, subject: "SV: Re: x" }, "forward", ME).subject).toBe("VB: Re: x");
  });
});
