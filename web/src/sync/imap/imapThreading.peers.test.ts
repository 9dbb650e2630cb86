// @vitest-environment node
/**
 * Threading of what the host reads from real reference headers: each message is appended to
 * Dovecot, fetched and parsed by `dariv-hostd`, converted and threaded as a sync does it.
 */
import { describe, expect, it } from "vitest";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { imapConfigOf, imapPeersUnavailable, startDovecotPeer, useDovecotPeer } from "../../testing/dovecotPeer";
import { captureConsole } from "../../testing/harness";
import { appendImapMessage, createImapFolder, fetchImapMessages } from "./imapCommands";
import { imapMessageToParsedMessage } from "./imapMessages";
import { threadMessages } from "./imapThreading";

const unavailable = imapPeersUnavailable();
const FOLDER = "Threads";

/**
 * Header values as mailers write them, one message each under a subject of its own, so that only
 * the headers can join two of them. `joins` names the message whose conversation it belongs to.
 */
const MAILS: Array<{ subject: string; headers: string[]; joins?: string }> = [
  { subject: "Budget", headers: ["Message-ID: <budget@example.org>"] },
  { subject: "Offer", headers: ["Message-ID: <offer@example.org>"] },
  { subject: "Bare single id", headers: ["In-Reply-To: budget@example.org"], joins: "Budget" },
  { subject: "Bare id and a comment", headers: ["In-Reply-To: offer@example.org (Bo's message (the first))"], joins: "Offer" },
  { subject: "Prose and a bracketed id", headers: ['In-Reply-To: Your message of "Tue, 3 Dec 2002 10:15:00 +0100"', " <budget@example.org>"], joins: "Budget" },
  { subject: "Folded bracketed list", headers: ["References: <budget@example.org>", "\t(the reply) <mail2@example.org>"], joins: "Budget" },
  // Prose shares its words with the next prose: taken for ids, they joined the two.
  { subject: "Prose one", headers: ["In-Reply-To: Your message of Tue, 3 Dec 2002 10:15:00 +0100"] },
  { subject: "Prose two", headers: ["In-Reply-To: Your message of Wed, 4 Dec 2002 11:00:00 +0100"] },
  { subject: "Prose naming an address", headers: ["In-Reply-To: message from offer@example.org of Tue, 3 Dec"] },
  { subject: "Several bare ids", headers: ["References: offer@example.org budget@example.org"] },
  { subject: "An id in a comment", headers: ["In-Reply-To: (see budget@example.org)"] },
];

function raw(mail: (typeof MAILS)[number], index: number): string {
  const own = mail.headers.some((h) => h.startsWith("Message-ID:")) ? [] : [`Message-ID: <mail${index}@example.org>`];
  return [
    "From: Bo Ek <bo@example.org>",
    "To: Åsa Öberg <asa@example.org>",
    `Subject: ${mail.subject}`,
    `Date: Mon, ${String(index + 1).padStart(2, "0")} Dec 2025 09:00:00 +0000`,
    ...own,
    ...mail.headers,
    "Content-Type: text/plain; charset=utf-8",
    "",
    `Text of ${mail.subject}.`,
    "",
  ].join("\r\n");
}

const peer = useDovecotPeer(unavailable, () => startDovecotPeer(["--messages", "0"]));

describe.skipIf(unavailable)("threading what the host reads of reference headers", () => {
  useDbPeer(migratedHostd);
  captureConsole();

  it("joins by bracketed ids and whole bare ids only, never by the words of prose or a bare list", async () => {
    const config = imapConfigOf(peer());
    await createImapFolder(config, FOLDER);
    for (const [i, mail] of MAILS.entries()) {
      await appendImapMessage(config, FOLDER, Buffer.from(raw(mail, i)).toString("base64url"), null);
    }
    const fetched = await fetchImapMessages(config, FOLDER, MAILS.map((_, i) => i + 1));
    expect(fetched.messages).toHaveLength(MAILS.length);

    const converted = fetched.messages.map((m) => imapMessageToParsedMessage(m, "acc", FOLDER));
    const subjectOf = new Map(converted.map((c) => [c.threadable.id, c.parsed.subject ?? ""]));
    const grouped = threadMessages(converted.map((c) => c.threadable))
      .map((g) => g.messageIds.map((id) => subjectOf.get(id) ?? id).sort())
      .sort((a, b) => (a[0] ?? "").localeCompare(b[0] ?? ""));

    const rootOf = (subject: string): string => {
      const joins = MAILS.find((m) => m.subject === subject)?.joins;
      return joins === undefined ? subject : rootOf(joins);
    };
    const expected = new Map<string, string[]>();
    for (const mail of MAILS) expected.set(rootOf(mail.subject), [...(expected.get(rootOf(mail.subject)) ?? []), mail.subject]);
    expect(grouped).toEqual([...expected.values()].map((g) => g.sort()).sort((a, b) => (a[0] ?? "").localeCompare(b[0] ?? "")));
  });
});
