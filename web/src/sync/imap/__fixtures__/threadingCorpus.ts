/**
 * A mailbox of a few hundred messages shaped like a real one, for the threading golden test: reply
 * chains with and without gaps (full References, In-Reply-To only, trimmed References of long
 * chains, folded headers with comments), forwards with and without headers, mailing-list
 * conversations joined by subject alone, messages without a Message-ID, copies of one message in
 * two folders, broken headers (self and mutual references, bare identifiers), unreadable dates,
 * and subjects in many languages and scripts.
 *
 * The same messages on every run and machine (a seeded generator, integer arithmetic only). The
 * test reads the checked-in `threading-corpus.json`; `UPDATE_GOLDEN=1` writes it again from here.
 * Messages come folder by folder, newest first, as an initial sync fetches them.
 */
import type { ThreadableMessage } from "../imapThreading";
import { mulberry32 } from "../../../testing/seededRandom";

const ACCOUNT = "acc1";
const FOLDERS = ["INBOX", "Sent", "Archive", "Listor/dev"] as const;
type Folder = (typeof FOLDERS)[number];
const FIRST_UID: Record<Folder, number> = { INBOX: 1001, Sent: 201, Archive: 3001, "Listor/dev": 51 };

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const START = Date.UTC(2025, 0, 6, 8, 0, 0);

interface Draft {
  /** Null: the message carries no Message-ID and gets the synthetic identifier of its folder and UID. */
  messageId: string | null;
  folder: Folder;
  inReplyTo: string | null;
  references: string | null;
  subject: string | null;
  date: number;
}


class Generator {
  private readonly next: () => number;
  readonly drafts: Draft[] = [];

  constructor(seed: number) {
    this.next = mulberry32(seed);
  }

  int(lo: number, hi: number): number {
    return lo + (this.next() % (hi - lo + 1));
  }

  pick<T>(items: readonly T[]): T {
    return items[this.next() % items.length] as T;
  }

  chance(percent: number): boolean {
    return this.next() % 100 < percent;
  }

  private chars(alphabet: string, n: number): string {
    let s = "";
    for (let i = 0; i < n; i += 1) s += alphabet[this.next() % alphabet.length];
    return s;
  }

  /** A Message-ID in one of the shapes common mail systems write. */
  messageId(date: number, domain: string): string {
    const hex = (n: number) => this.chars("0123456789abcdef", n);
    switch (this.int(0, 3)) {
      case 0:
        return `CA${this.chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_-", 36)}@mail.example.com`;
      case 1: {
        const stamp = new Date(date).toISOString().replace(/[-:T]/g, "").slice(0, 14);
        return `${stamp}.${hex(10).toUpperCase()}@mx${this.int(1, 3)}.${domain}`;
      }
      case 2:
        return `${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}@${domain}`;
      default: {
        const server = `DB${this.int(6, 9)}PR0${this.int(1, 9)}MB${this.int(1000, 9999)}`;
        return `${server}${hex(24).toUpperCase()}@${server}.eurprd0${this.int(1, 9)}.prod.example.net`;
      }
    }
  }

  add(draft: Draft): void {
    this.drafts.push(draft);
  }
}

const DOMAINS = ["example.se", "kontoret.example.se", "firma.example.de", "bureau.example.fr", "example.com", "example.fi"];

// Reply prefixes as mailers in these languages write them; only Re/Fwd/Fw forms are stripped by the
// threader, so the others show that headers, not subjects, join those replies.
const REPLY_PREFIXES = ["Re: ", "RE: ", "Re: ", "SV: ", "AW: ", "Vs: ", "Antw: ", "R: "];

const CONVERSATION_SUBJECTS = [
  "Möte på fredag",
  "Offert för våning två",
  "Ärende 4711: skrivaren på plan 3",
  "Lunch imorgon?",
  "Semesterschema juli",
  "Fakturan för december",
  "Besprechung am Donnerstag",
  "Änderungen im Vertrag",
  "Réunion de lancement",
  "Devis révisé",
  "Quarterly report draft",
  "Design review notes",
  "Kokous huomenna",
  "Møde i morgen",
  "Reunión del lunes",
  "Riunione di venerdì",
  "会議の議事録",
  "项目进度",
  "Встреча в понедельник",
  "Συνάντηση την Τρίτη",
  "🎉 Fredagsfika",
  "Café ☕ på torsdag",
  "Nyckelkort till kontoret",
  "Release 3.2 checklist",
  "Budget 2026",
  "Flytt av servern",
  "Onboarding for Åsa",
  "Kundenfeedback Q1",
];

type ChainStyle = "references" | "inReplyTo" | "both" | "trimmed";

interface ChainOptions {
  subject: string;
  start: number;
  length: number;
  style: ChainStyle;
  /** Positions absent from the mailbox (deleted, or in a folder this run does not see). */
  missing?: readonly number[];
  /** Where the messages that others sent are filed. */
  inbox?: Folder;
}

/** A conversation between the user and one correspondent, replies alternating. Returns its Message-IDs. */
function chain(g: Generator, o: ChainOptions): string[] {
  const domain = g.pick(DOMAINS);
  const prefix = g.pick(REPLY_PREFIXES);
  const ids: string[] = [];
  let date = o.start;
  for (let i = 0; i < o.length; i += 1) {
    if (i > 0) date += g.int(3, 600) * MINUTE;
    const fromMe = i % 2 === 1;
    ids.push(g.messageId(date, fromMe ? "example.se" : domain));
    const id = ids[i] as string;
    const earlier = ids.slice(0, i).map((x) => `<${x}>`);
    let references: string | null = null;
    let inReplyTo: string | null = null;
    if (i > 0) {
      const parent = `<${ids[i - 1]}>`;
      switch (o.style) {
        case "references":
          references = earlier.join(" ");
          break;
        case "inReplyTo":
          inReplyTo = parent;
          break;
        case "both":
          // Folded the way long headers arrive, and the comment some mailers add after the id.
          references = earlier.join("\r\n\t");
          inReplyTo = g.chance(50) ? `${parent} (message from ${g.pick(["Bo", "Åsa", "Jürgen"])})` : parent;
          break;
        case "trimmed":
          // Long chains keep the first identifier and the last few.
          references = (earlier.length > 9 ? [earlier[0] as string, ...earlier.slice(-8)] : earlier).join(" ");
          inReplyTo = parent;
          break;
      }
    }
    if (o.missing?.includes(i)) continue;
    g.add({
      messageId: id,
      folder: fromMe ? "Sent" : (o.inbox ?? "INBOX"),
      inReplyTo,
      references,
      subject: i === 0 ? o.subject : prefix + o.subject,
      date,
    });
  }
  return ids;
}

/** Reference-less messages of a mailing list, joined only by their subject. */
function listConversation(g: Generator, subject: string, start: number, length: number): void {
  let date = start;
  for (let i = 0; i < length; i += 1) {
    if (i > 0) date += g.int(10, 900) * MINUTE;
    const text = i === 0 ? `[dev] ${subject}` : g.pick([`[dev] Re: ${subject}`, `Re: [dev] ${subject}`, `[dev] RE: Re: ${subject}`]);
    g.add({ messageId: g.messageId(date, "lists.example.org"), folder: "Listor/dev", inReplyTo: null, references: null, subject: text, date });
  }
}

function standalone(g: Generator, subject: string | null, date: number, folder: Folder = "INBOX", messageId?: string | null): void {
  g.add({
    messageId: messageId === undefined ? g.messageId(date, g.pick(DOMAINS)) : messageId,
    folder,
    inReplyTo: null,
    references: null,
    subject,
    date,
  });
}

function build(): Draft[] {
  const g = new Generator(20250106);
  const day = (n: number) => START + n * DAY + g.int(0, 10 * 60) * MINUTE;
  const subjects = [...CONVERSATION_SUBJECTS];
  const nextSubject = () => subjects.splice(g.int(0, subjects.length - 1), 1)[0] ?? "Plan";
  const forwardable: { subject: string; ids: string[]; date: number }[] = [];

  // Complete reply chains.
  for (let i = 0; i < 12; i += 1) {
    const subject = nextSubject();
    const start = day(g.int(0, 50));
    const ids = chain(g, { subject, start, length: g.int(2, 8), style: "references", inbox: g.chance(25) ? "Archive" : "INBOX" });
    forwardable.push({ subject, ids, date: start });
  }
  // Chains with gaps: the first message, or one in the middle, is not in the mailbox.
  for (let i = 0; i < 6; i += 1) {
    const length = g.int(4, 7);
    chain(g, { subject: nextSubject(), start: day(g.int(0, 50)), length, style: g.pick(["references", "both"]), missing: i % 2 === 0 ? [0] : [g.int(1, length - 2)] });
  }
  // Older mailers: In-Reply-To only, so a gap splits the chain.
  for (let i = 0; i < 5; i += 1) {
    const length = g.int(2, 5);
    chain(g, { subject: nextSubject(), start: day(g.int(0, 50)), length, style: "inReplyTo", missing: i === 4 ? [1] : [] });
  }
  // Folded headers with comments.
  for (let i = 0; i < 4; i += 1) {
    const subject = nextSubject();
    const start = day(g.int(0, 50));
    forwardable.push({ subject, ids: chain(g, { subject, start, length: g.int(3, 6), style: "both" }), date: start });
  }
  // Long chains whose References were trimmed on the way.
  for (let i = 0; i < 3; i += 1) {
    chain(g, { subject: g.pick(["Release 3.2 checklist", "Budget 2026", "Plan"]), start: day(g.int(0, 20)), length: g.int(12, 25), style: "trimmed", missing: i === 2 ? [0, 5] : [] });
  }

  // Forwards: without headers they join the original by subject, unless the prefix is one that is
  // not stripped; a forward that keeps the References joins by headers.
  for (let i = 0; i < 8; i += 1) {
    const original = g.pick(forwardable);
    const date = original.date + g.int(1, 20) * DAY;
    const prefix = g.pick(["Fwd: ", "FW: ", "Fw: ", "VB: ", "WG: ", "TR: "]);
    if (i < 3) {
      const refs = original.ids.map((x) => `<${x}>`).join(" ");
      g.add({ messageId: g.messageId(date, "example.se"), folder: "Sent", inReplyTo: `<${original.ids[original.ids.length - 1]}>`, references: refs, subject: prefix + original.subject, date });
    } else {
      standalone(g, prefix + original.subject, date, g.pick(["INBOX", "Sent"]));
    }
  }

  // Mailing-list conversations without any headers to join them.
  for (const subject of ["Build broken on main", "Proposal: drop Node 18", "Flaky test in sync", "Kodgranskning: ny parser", "CI-Zeitüberschreitung"]) {
    listConversation(g, subject, day(g.int(0, 55)), g.int(3, 6));
  }

  // Messages without a Message-ID: threaded under their synthetic identifier, and by subject.
  for (let i = 0; i < 10; i += 1) {
    standalone(g, g.pick(["Skannad bild", "Röstmeddelande", "Skannad bild", "Scan to e-mail", null, ""]), day(g.int(0, 55)), g.pick(["INBOX", "Archive"]), null);
  }

  // A vendor's reference-less mails with one subject, months apart: joined by subject.
  for (let i = 0; i < 4; i += 1) standalone(g, g.pick(["Invoice", "Faktura", "Invoice"]), START + i * 30 * DAY);
  // Case is kept: these stay apart.
  standalone(g, "hello", day(3));
  standalone(g, "Hello", day(4));
  // Numbered prefixes are not stripped.
  standalone(g, "Plan", day(5));
  standalone(g, "Re[2]: Plan", day(6));
  standalone(g, "[team] RE: Fw: Plan", day(7));
  // Subjects that normalise to nothing never join.
  for (const subject of ["Re:", "", null, "   ", "[team]", "Fwd:"]) standalone(g, subject, day(g.int(0, 55)));
  // Notifications with subjects of their own.
  for (let i = 0; i < 30; i += 1) {
    const what = g.pick(["Your order #", "Ärende #", "Paket ", "Bokning ", "Kvitto ", "Lieferung "]);
    standalone(g, `${what}${g.int(10000, 99999)}`, day(g.int(0, 55)), g.pick(["INBOX", "INBOX", "Archive"]));
  }
  // Messages whose date could not be read.
  for (let i = 0; i < 4; i += 1) standalone(g, g.pick(["Re: Möte på fredag", "Utan datum", "Utan datum"]), 0);
  // Equal dates.
  const noon = START + 20 * DAY + 12 * HOUR;
  for (let i = 0; i < 3; i += 1) standalone(g, "Samma sekund", noon);

  // Broken headers: a message naming itself, two naming each other, bare identifiers.
  const [d8, d9, d10, d11, d12] = [day(8), day(9), day(10), day(11), day(12)];
  const selfId = g.messageId(d8, "broken.example.net");
  g.add({ messageId: selfId, folder: "INBOX", inReplyTo: `<${selfId}>`, references: `<${selfId}>`, subject: "Självreferens", date: d8 });
  const [a, b] = [g.messageId(d9, "broken.example.net"), g.messageId(d9, "broken.example.net")];
  g.add({ messageId: a, folder: "INBOX", inReplyTo: `<${b}>`, references: null, subject: "Ömsesidig", date: d9 });
  g.add({ messageId: b, folder: "INBOX", inReplyTo: `<${a}>`, references: null, subject: "Re: Ömsesidig", date: d9 + HOUR });
  const bare = g.messageId(d10, "old.example.org");
  const unseen = g.messageId(d11, "old.example.org");
  g.add({ messageId: bare, folder: "INBOX", inReplyTo: null, references: null, subject: "Gammal klient", date: d10 });
  g.add({ messageId: g.messageId(d11, "old.example.org"), folder: "Sent", inReplyTo: bare, references: null, subject: "Re: Gammal klient", date: d11 });
  g.add({ messageId: g.messageId(d12, "old.example.org"), folder: "INBOX", inReplyTo: null, references: `  ${bare}\r\n ${unseen}  `, subject: "Re: Gammal klient", date: d12 });

  // Identifiers outside ASCII, one beyond the Basic Multilingual Plane.
  const sandwich = "räksmörgås.1734@smörgås.example.se";
  const d14 = day(14);
  g.add({ messageId: sandwich, folder: "INBOX", inReplyTo: null, references: null, subject: "Smörgåstårta", date: d14 });
  g.add({ messageId: "🦊.42@räv.example", folder: "Sent", inReplyTo: `<${sandwich}>`, references: `<${sandwich}>`, subject: "SV: Smörgåstårta", date: d14 + HOUR });

  // Copies of one message in two folders (a later copy replaces the earlier in threading).
  const copies = g.drafts.filter((d) => d.folder === "INBOX" && d.messageId !== null && d.references !== null).slice(0, 8);
  for (const d of copies) g.add({ ...d, folder: "Archive" });

  return g.drafts;
}

/** The corpus in the order an initial sync meets it: folder by folder, newest UID first. */
export function threadingCorpus(): ThreadableMessage[] {
  const drafts = build();
  const out: ThreadableMessage[] = [];
  for (const folder of FOLDERS) {
    // UIDs follow arrival; ties keep the order of generation.
    const inFolder = drafts.filter((d) => d.folder === folder).sort((x, y) => x.date - y.date);
    const numbered = inFolder.map((d, i) => ({ d, uid: FIRST_UID[folder] + i }));
    for (const { d, uid } of numbered.reverse()) {
      out.push({
        id: `imap-${ACCOUNT}-${folder}-${uid}`,
        messageId: d.messageId ?? `synthetic-${ACCOUNT}-${folder}-${uid}@dariv.local`,
        inReplyTo: d.inReplyTo,
        references: d.references,
        subject: d.subject,
        date: d.date,
      });
    }
  }
  return out;
}

/** One message a line, so a change to the corpus reads as a small diff. */
export function serializeCorpus(messages: readonly ThreadableMessage[]): string {
  return `[\n${messages.map((m) => `  ${JSON.stringify(m)}`).join(",\n")}\n]\n`;
}
