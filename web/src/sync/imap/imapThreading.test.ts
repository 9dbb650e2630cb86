// @vitest-environment node
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { serializeCorpus, threadingCorpus } from "./__fixtures__/threadingCorpus";
import {
  djb2Hex,
  hostMessageIdList,
  storedReferences,
  linkChild,
  makeImapThreadId,
  normalizeThreadSubject,
  parseMessageIdList,
  threadMessages,
  type ThreadableMessage,
  type ThreadGroup,
  type ThreadNode,
} from "./imapThreading";

const FIXTURES = path.join(__dirname, "__fixtures__");
const CORPUS = path.join(FIXTURES, "threading-corpus.json");
const GOLDEN = path.join(FIXTURES, "threading-golden.txt");

/** A message with local id `id` and Message-ID `id@x` unless given. */
const m = (id: string, fields: Partial<ThreadableMessage> = {}): ThreadableMessage => ({
  id,
  messageId: `${id}@x`,
  inReplyTo: null,
  references: null,
  subject: null,
  date: 0,
  ...fields,
});

/** Expected groups as [root identifier, local ids]. */
const groups = (...expected: [string, string[]][]): ThreadGroup[] =>
  expected.map(([root, messageIds]) => ({ threadId: makeImapThreadId(root), messageIds }));

describe("parseMessageIdList", () => {
  it.each<[string, string | null | undefined, string[]]>([
    ["absent", null, []],
    ["undefined", undefined, []],
    ["empty", "", []],
    ["blank", " \r\n\t ", []],
    ["one", "<a@x>", ["a@x"]],
    ["folded list", "<a@x>\r\n\t<b@x> <c@x>", ["a@x", "b@x", "c@x"]],
    ["no separator", "<a@x><b@x>", ["a@x", "b@x"]],
    ["blanks inside brackets", "< a@x >", ["a@x"]],
    ["duplicates kept", "<a@x> <b@x> <a@x>", ["a@x", "b@x", "a@x"]],
    ["empty brackets skipped", "<> <b@x>", ["b@x"]],
    ["comment after the id", "<a@x> (Åsa's message of Mon, 6 Jan 2025)", ["a@x"]],
    ["bare words beside a bracketed id are ignored", "a@x <b@x> c@x", ["b@x"]],
    // Without brackets only a whole value of one local@domain token names a message.
    ["bare ids", "a@x  b@x", []],
    ["bare ids with folding", "  a@x\r\n\tb@x  ", []],
    ["one bare id", "a@x", ["a@x"]],
    ["one bare id with folding", "\r\n\ta@x  ", ["a@x"]],
    ["one bare id and comments", "(from Bo) a@x (Bo's message (the first), \\) ok)", ["a@x"]],
    ["unclosed bracket", "<a@x", ["a@x"]],
    ["unclosed bracket around prose", "<Your message", []],
    ["stray closing bracket", "a@x> <b@x", ["b@x"]],
    ["only empty brackets", "<>", []],
    ["empty brackets then a bare id", "<> a@x", []],
    ["case and non-ASCII kept", "<RäK@Smörgås.se>", ["RäK@Smörgås.se"]],
    ["prose", "Your message of Tue, 3 Dec 2002 10:15:00 +0100", []],
    ["prose and a bracketed id", 'Your message of "Tue, 3 Dec 2002" <200212030915.KAA01@mail.example.org>', ["200212030915.KAA01@mail.example.org"]],
    ["prose naming an address", "message from bo@example.org of Tue, 3 Dec", []],
    ["an address in a comment", "Bo's message (bo@example.org)", []],
    ["a bracketed id in a comment is a comment", "(see <a@x>) <b@x>", ["b@x"]],
    ["an id alone in a comment", "(a@x)", []],
    ["a comma-separated list", "a@x, b@x", []],
    ["no domain or no local part", "a@ @b a@b@c", []],
  ])("%s", (_name, text, expected) => {
    expect(parseMessageIdList(text)).toEqual(expected);
  });
});

describe("hostMessageIdList", () => {
  it.each<[string | null | undefined, string | null]>([
    [null, null],
    [undefined, null],
    ["", null],
    ["a@x", "<a@x>"],
    ["a@x b@x c@x", "<a@x> <b@x> <c@x>"],
  ])("%j as header text is %j", (list, text) => {
    expect(hostMessageIdList(list)).toBe(text);
    expect(parseMessageIdList(text)).toEqual(list ? list.split(" ") : []);
  });
});

describe("storedReferences", () => {
  it.each<[string | null | undefined, string[]]>([
    [null, []],
    ["", []],
    ["<a@x> <b@x>", ["<a@x>", "<b@x>"]],
    ["a@x b@x", ["<a@x>", "<b@x>"]],
    ["Your message of Tue, 3 Dec 2002 10:00:00 +0100", []],
    ["<a@x> Your message of Tue", ["<a@x>"]],
    ["  <a@x>\n\t<b@x>  ", ["<a@x>", "<b@x>"]],
  ])("%j", (stored, expected) => {
    expect(storedReferences(stored)).toEqual(expected);
  });
});

describe("normalizeThreadSubject", () => {
  it.each<[string | null | undefined, string]>([
    [null, ""],
    [undefined, ""],
    ["", ""],
    ["   ", ""],
    ["  Plan  ", "Plan"],
    ["[team] RE: Fw: Plan", "Plan"],
    ["Re: [team] Plan", "Plan"],
    ["[a][b] Re: Plan", "Plan"],
    ["RE : re:Fwd:  FW :Plan", "Plan"],
    ["fWd: Möte på fredag", "Möte på fredag"],
    ["Re[2]: Plan", "Re[2]: Plan"],
    ["SV: Möte", "SV: Möte"],
    ["AW: Re: Besprechung", "AW: Re: Besprechung"],
    ["Reply: Plan", "Reply: Plan"],
    ["Re Plan", "Re Plan"],
    ["Plan [draft]", "Plan [draft]"],
    ["[unclosed Plan", "[unclosed Plan"],
    ["hello", "hello"],
    ["Re:", ""],
    ["[team]", ""],
  ])("%j → %j", (subject, expected) => {
    expect(normalizeThreadSubject(subject)).toBe(expected);
  });
});

describe("djb2Hex", () => {
  // Stored thread ids are these hashes: the values are pinned, worked out apart from this code.
  it.each([
    ["abc", "b885c8b"],
    ["", "1505"],
    ["a", "2b606"],
    // Wraps past 32 bits and comes out shorter than eight digits: no leading zeros.
    ["id205@example.se", "85aa9b"],
    ["räksmörgås.1734@smörgås.example.se", "6be8b9d1"],
    // A character beyond the Basic Multilingual Plane counts as its two UTF-16 code units.
    ["🦊", "7627cd"],
    ["🦊.42@räv.example", "11f388c7"],
  ])("%j → %s", (text, hex) => {
    expect(djb2Hex(text)).toBe(hex);
  });

  it("names a thread by the hash of its root identifier", () => {
    expect(makeImapThreadId("abc")).toBe("imap-thread-b885c8b");
    expect(makeImapThreadId("synthetic-acc1-INBOX-17@dariv.local")).toBe("imap-thread-5aa2e316");
  });
});

describe("linkChild", () => {
  const node = (messageId: string): ThreadNode => ({ messageId, message: null, parent: null, children: [] });
  const ids = (nodes: ThreadNode[]) => nodes.map((n) => n.messageId);

  it("moves a child to its new parent's end and refuses loops", () => {
    const [a, b, c, d] = [node("a"), node("b"), node("c"), node("d")];
    linkChild(a, b);
    linkChild(b, c);
    linkChild(a, d);

    // Loops: itself, its parent, its grandparent.
    linkChild(c, c);
    linkChild(c, b);
    linkChild(c, a);
    expect([a.parent, b.parent, c.parent]).toEqual([null, a, b]);
    expect(c.children).toEqual([]);

    // Already its parent: not appended twice, order kept.
    linkChild(a, b);
    expect(ids(a.children)).toEqual(["b", "d"]);

    // A node with children that is no ancestor may move; it takes its subtree along.
    linkChild(d, b);
    expect(b.parent).toBe(d);
    expect(ids(a.children)).toEqual(["d"]);
    expect(ids(d.children)).toEqual(["b"]);
    expect(ids(b.children)).toEqual(["c"]);
  });
});

describe("threadMessages", () => {
  it.each<[string, ThreadableMessage[], ThreadGroup[]]>([
    ["nothing in, nothing out", [], []],
    ["a message without references is named after its own identifier", [m("a")], groups(["a@x", ["a"]])],
    ["a message naming itself is not its own parent", [m("a", { references: "<a@x>", inReplyTo: "<a@x>" })], groups(["a@x", ["a"]])],
    [
      "a message naming itself inside its list stays under the identifier before it",
      [m("a", { references: "<p@x> <a@x> <q@x>" })],
      groups(["p@x", ["a"]]),
    ],
    [
      "two messages naming each other form one group without a loop",
      [m("a", { inReplyTo: "<b@x>", date: 1 }), m("b", { inReplyTo: "<a@x>", date: 2 })],
      groups(["b@x", ["a", "b"]]),
    ],
    [
      "replies to a message not in the input share the referenced identifier's thread",
      [m("r1", { references: "<gone@x>", date: 2 }), m("r2", { references: "<gone@x> <r1@x>", date: 3 })],
      groups(["gone@x", ["r1", "r2"]]),
    ],
    [
      "the root is the chain's first identifier, present or not",
      [m("c", { references: "<a@x> <b@x>", date: 3 }), m("b", { references: "<a@x>", date: 2 })],
      groups(["a@x", ["b", "c"]]),
    ],
    [
      "a message moves under its own last reference, taking its replies; a root without messages yields no group",
      [m("r", { references: "<a@x> <b@x> <c@x>", date: 2 }), m("c", { references: "<x@x>", date: 1 })],
      groups(["x@x", ["c", "r"]]),
    ],
    [
      "In-Reply-To adds only identifiers References lacks, so a repeated one does not become the parent",
      // r hangs under q, not p, and so follows q when q's own message moves it under z.
      [m("r", { references: "<p@x> <q@x>", inReplyTo: "<p@x>", date: 2 }), m("q", { references: "<z@x>", date: 1 })],
      groups(["z@x", ["q", "r"]]),
    ],
    [
      "In-Reply-To after References gives the parent",
      [m("s", { references: "<a@x>", inReplyTo: "<c@x>", date: 2 }), m("c", { references: "<z@x>", date: 1 })],
      groups(["z@x", ["c", "s"]]),
    ],
    [
      "a link an earlier list made is not moved by a later list",
      [m("r", { references: "<a@x> <b@x>", date: 1 }), m("s", { references: "<c@x> <b@x>", date: 2 })],
      groups(["a@x", ["r", "s"]]),
    ],
    [
      "reference-less messages of one subject are rooted at the older",
      [m("new", { subject: "Re: Plan", date: 20 }), m("old", { subject: "Plan", date: 10 })],
      groups(["old@x", ["old", "new"]]),
    ],
    [
      "with equal dates the one first in the input stays root",
      [m("first", { subject: "Re: Plan", date: 10 }), m("second", { subject: "Plan", date: 10 })],
      groups(["first@x", ["first", "second"]]),
    ],
    [
      "list tags and stacked prefixes are stripped, numbered prefixes are not",
      [m("a", { subject: "[team] RE: Fw: Plan", date: 1 }), m("b", { subject: "Plan", date: 2 }), m("c", { subject: "Re[2]: Plan", date: 3 })],
      groups(["a@x", ["a", "b"]], ["c@x", ["c"]]),
    ],
    [
      "subjects differing in case stay apart",
      [m("a", { subject: "hello" }), m("b", { subject: "Hello" })],
      groups(["a@x", ["a"]], ["b@x", ["b"]]),
    ],
    [
      "identifiers differing in case stay apart",
      [m("a", { messageId: "A@x" }), m("b", { inReplyTo: "<a@x>" })],
      groups(["A@x", ["a"]], ["a@x", ["b"]]),
    ],
    [
      "subjects that normalise to nothing are never grouped",
      [m("a", { subject: "Re:" }), m("b", { subject: "Re:" }), m("c", { subject: "[x]" }), m("d", { subject: "" }), m("e")],
      groups(["a@x", ["a"]], ["b@x", ["b"]], ["c@x", ["c"]], ["d@x", ["d"]], ["e@x", ["e"]]),
    ],
    [
      "a root's subject is the first non-empty one of its subtree",
      [m("a", { subject: "" }), m("b", { inReplyTo: "<a@x>", subject: "Re: Plan", date: 5 }), m("c", { subject: "Plan", date: 9 })],
      groups(["a@x", ["a", "b", "c"]]),
    ],
    [
      "a root that normalises to nothing is not searched further",
      [m("a", { subject: "Re:", date: 1 }), m("b", { inReplyTo: "<a@x>", subject: "Plan", date: 2 }), m("c", { subject: "Plan", date: 3 })],
      groups(["a@x", ["a", "b"]], ["c@x", ["c"]]),
    ],
    [
      "a message joins an earlier placeholder root of its subject, whatever its date",
      [m("r", { references: "<gone@x>", subject: "Re: Plan", date: 5 }), m("p", { subject: "Plan", date: -86_400_000 })],
      groups(["gone@x", ["p", "r"]]),
    ],
    [
      "a later placeholder root takes an earlier message of its subject, whatever its date",
      [m("p", { subject: "Plan", date: 0 }), m("r", { references: "<gone@x>", subject: "Re: Plan", date: 5 })],
      groups(["gone@x", ["p", "r"]]),
    ],
    [
      "two placeholder roots of one subject join under the first",
      [m("r", { references: "<g1@x>", subject: "Re: Plan", date: 5 }), m("s", { references: "<g2@x>", subject: "Re: Plan", date: 1 })],
      groups(["g1@x", ["s", "r"]]),
    ],
    [
      "a later message with the same identifier replaces the earlier",
      [m("inbox-copy", { messageId: "d@x", subject: "Plan" }), m("archive-copy", { messageId: "d@x", subject: "Plan" })],
      groups(["d@x", ["archive-copy"]]),
    ],
    [
      "a group is in ascending date, equal dates in walk order, unreadable dates first",
      [
        m("a", { date: 10 }),
        m("c", { inReplyTo: "<a@x>", date: 30 }),
        m("b2", { inReplyTo: "<a@x>", date: 20 }),
        m("b1", { inReplyTo: "<c@x>", date: 20 }),
        m("z", { inReplyTo: "<c@x>", date: 0 }),
      ],
      groups(["a@x", ["z", "a", "b1", "b2", "c"]]),
    ],
  ])("%s", (_name, input, expected) => {
    expect(threadMessages(input)).toEqual(expected);
  });

  it.each(["oldest", "newest"])("threads a 10,000-deep chain given %s first", (order) => {
    const depth = 10_000;
    const chain = Array.from({ length: depth }, (_, i) =>
      m(`m${i}`, { inReplyTo: i === 0 ? null : `<m${i - 1}@x>`, subject: i === 0 ? "Plan" : "Re: Plan", date: 1000 + i }),
    );
    if (order === "newest") chain.reverse();
    const [group, ...rest] = threadMessages(chain);
    expect(rest).toEqual([]);
    expect(group?.threadId).toBe(makeImapThreadId("m0@x"));
    expect(group?.messageIds).toEqual(Array.from({ length: depth }, (_, i) => `m${i}`));
  });

  it("gives the fixture mailbox exactly its golden groups and thread ids", () => {
    // Regenerate with UPDATE_GOLDEN=1 only for a change meant to re-thread stored mail.
    if (process.env.UPDATE_GOLDEN) fs.writeFileSync(CORPUS, serializeCorpus(threadingCorpus()));
    const text = fs.readFileSync(CORPUS, "utf8");
    // The generator must still make the checked-in corpus, or the next regeneration changes it unseen.
    expect(serializeCorpus(threadingCorpus())).toBe(text);
    const corpus = JSON.parse(text) as ThreadableMessage[];
    const listing = threadMessages(corpus)
      .map((g) => `${g.threadId} ${g.messageIds.join(" ")}\n`)
      .join("");
    if (process.env.UPDATE_GOLDEN) fs.writeFileSync(GOLDEN, listing);
    expect(listing).toBe(fs.readFileSync(GOLDEN, "utf8"));
  });

  describe("over random inputs", () => {
    // Small pools make collisions likely: shared and duplicate identifiers, self and mutual
    // references, references to absent messages, equal dates and subjects.
    function randomInput(seed: number): ThreadableMessage[] {
      let x = seed;
      const rand = (n: number) => {
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        return (x >>> 0) % n;
      };
      const idPool = 3 + rand(30);
      const ident = () => `id${rand(idPool)}@x`;
      const subjects = [null, "", "Plan", "Re: Plan", "[l] Plan", "Re[2]: Plan", "Möte", "SV: Möte", "Re:", "x"];
      const refText = () => {
        const ids = Array.from({ length: rand(5) }, ident);
        return rand(4) === 0 ? ids.join(" ") : ids.map((i) => `<${i}>`).join(rand(2) ? " " : "\r\n\t");
      };
      return Array.from({ length: 1 + rand(60) }, (_, i) => ({
        id: `m${i}`,
        messageId: ident(),
        references: rand(3) === 0 ? null : refText(),
        inReplyTo: rand(2) === 0 ? null : `<${ident()}>`,
        subject: subjects[rand(subjects.length)] ?? null,
        date: rand(6) * 1000,
      }));
    }

    it("places each message in at most one group, loses none to a loop and keeps dates ascending", () => {
      for (let seed = 1; seed <= 2_000; seed += 1) {
        const input = randomInput(seed * 2_654_435_761);
        const result = threadMessages(input);
        const grouped = result.flatMap((g) => g.messageIds);
        expect(new Set(grouped).size, `seed ${seed}`).toBe(grouped.length);
        // Only the last message per identifier is threaded; every one of those must be reached
        // from a root, which a cycle among the nodes would prevent.
        const lastPerIdentifier = new Map(input.map((msg) => [msg.messageId, msg.id]));
        expect(new Set(grouped), `seed ${seed}`).toEqual(new Set(lastPerIdentifier.values()));
        const dateOf = new Map(input.map((msg) => [msg.id, msg.date]));
        for (const g of result) {
          expect(g.threadId, `seed ${seed}`).toMatch(/^imap-thread-[0-9a-f]+$/);
          const dates = g.messageIds.map((id) => dateOf.get(id) ?? -1);
          expect(dates, `seed ${seed}`).toEqual([...dates].sort((p, q) => p - q));
        }
      }
    }, 60_000);
  });
});
