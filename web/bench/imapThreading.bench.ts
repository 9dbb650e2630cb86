/**
 * The IMAP sync's own share of an initial sync, each figure a ratio against a peer in the same run.
 *
 * Threading alone: `threadMessages` over 10,000 and 100,000 generated messages (reply chains up
 * to 50 deep, a tenth of the messages in conversations joined by subject only), against one pass
 * building a Map from identifier to message over the same input, the least any threader must do.
 * The two ratios show whether threading grows linearly: the 100,000 one should stay within 1.5x
 * of the 10,000 one.
 *
 * An initial sync's inbox: 10,000 generated messages of the same shape with 2 KB bodies in the
 * INBOX of a Dovecot peer, fetched through `dariv-hostd` as the initial sync fetches them (one
 * search, then 25 UIDs at a time, newest first); against that fetch, our work on its answers:
 * every message through `imapMessageToParsedMessage`, `threadMessages` of everything so far after
 * each chunk (the early threading of the inbox) and once at the end. Goal: at most half the fetch.
 *
 * Each measurement is its own `it`, sharing nothing but the helpers at the top.
 */
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { expect, it } from "vitest";
import { setBridgeForTests } from "../src/host";
import { fetchImapMessages, searchImapFolder } from "../src/sync/imap/imapCommands";
import { imapMessageToParsedMessage } from "../src/sync/imap/imapMessages";
import { threadMessages, type ThreadableMessage } from "../src/sync/imap/imapThreading";
import type { ImapConfig, ImapMessage } from "../src/sync/imap/imapTypes";
import type { ParsedMessage } from "../src/sync/parsedMessage";
import { imapConfigOf, startDovecotPeer } from "../src/testing/dovecotPeer";
import { HostdBridge, hostdPath } from "../src/testing/hostdBridge";

const ROUNDS = Number(process.env.DARIV_BENCH_ROUNDS ?? 9);
const MINUTE = 60_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;
const count = (n: number) => n.toLocaleString("en-US");

/**
 * `total` messages as an initial sync meets them, newest first: reply chains of 1 to 50 messages
 * carrying full References and In-Reply-To, and a tenth of the messages in reference-less
 * mailing-list conversations of up to five. Seeded, so every run threads the same mailbox.
 */
function generateMailbox(total: number, seed: number): ThreadableMessage[] {
  let x = seed >>> 0 || 1;
  const rand = (n: number) => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) % n;
  };
  const span = Math.max(1, Math.floor(total / 20)) * 60 * MINUTE;
  const messages: ThreadableMessage[] = [];
  let listMessages = 0;
  for (let conversation = 0; messages.length < total; conversation += 1) {
    let date = Date.UTC(2024, 0, 1) + rand(span);
    const subjectOnly = listMessages * 10 < messages.length;
    const length = Math.min(total - messages.length, subjectOnly ? 1 + rand(5) : 1 + rand(50));
    const ids: string[] = [];
    for (let i = 0; i < length; i += 1) {
      const messageId = `${conversation.toString(36)}.${i}.${rand(1 << 30).toString(36)}@mx.example.com`;
      const reply = i > 0;
      messages.push({
        id: `imap-acc1-INBOX-${messages.length + 1}`,
        messageId,
        references: reply && !subjectOnly ? ids.map((id) => `<${id}>`).join(" ") : null,
        inReplyTo: reply && !subjectOnly ? `<${ids[i - 1]}>` : null,
        subject: subjectOnly
          ? `${reply ? "[dev] Re: " : "[dev] "}Topic ${conversation}`
          : `${reply ? "Re: " : ""}Conversation ${conversation}`,
        date,
      });
      ids.push(messageId);
      date += (1 + rand(240)) * MINUTE;
    }
    if (subjectOnly) listMessages += length;
  }
  return messages.sort((a, b) => b.date - a.date);
}

interface Timing {
  ours: number;
  peer: number;
}

function timeThreading(input: readonly ThreadableMessage[]): Timing {
  // One untimed pass of each lets the engine compile both before the clock starts.
  let sink = threadMessages(input).length;
  const ours: number[] = [];
  const peer: number[] = [];
  // The smaller input gets more rounds: its few milliseconds are the noisier figure.
  const rounds = Math.max(ROUNDS, Math.round((ROUNDS * 30_000) / input.length));
  for (let r = 0; r < rounds; r += 1) {
    let t0 = performance.now();
    sink += threadMessages(input).length;
    ours.push(performance.now() - t0);
    t0 = performance.now();
    const byIdentifier = new Map<string, ThreadableMessage>();
    for (const message of input) byIdentifier.set(message.messageId, message);
    sink += byIdentifier.size;
    peer.push(performance.now() - t0);
  }
  expect(sink).toBeGreaterThan(0);
  return { ours: median(ours), peer: median(peer) };
}

it("threads 10,000 and 100,000 messages in time linear in their number", () => {
  const ratios: number[] = [];
  for (const size of [10_000, 100_000]) {
    const input = generateMailbox(size, size);
    const { ours, peer } = timeThreading(input);
    ratios.push(ours / peer);
    process.stdout.write(
      `imap_threading: threadMessages of ${count(size)} messages: ${ours.toFixed(1)} ms, ` +
        `one Map pass ${peer.toFixed(2)} ms, ratio ${(ours / peer).toFixed(1)}x\n`,
    );
  }
  const [small, large] = ratios as [number, number];
  process.stdout.write(
    `imap_threading: ratio at 100,000 / ratio at 10,000: ${(large / small).toFixed(2)}x (goal: at most 1.5x)\n`,
  );
});

// ---------------------------------------------------------------------------------------------
// An initial sync's inbox: what conversion and threading add to fetching it

const SYNC_SIZE = 10_000;
const SYNC_BODY_BYTES = 2048;
// The initial sync's chunk for the inbox, and the window it searches.
const INBOX_CHUNK = 25;
const WINDOW_DAYS = 365;
// Each round fetches the whole inbox or threads it 400 times over: fewer than the rounds above.
const SYNC_ROUNDS = Number(process.env.DARIV_BENCH_SYNC_ROUNDS ?? 3);
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY = 24 * 60 * MINUTE;

const imapDate = (ms: number) => {
  const d = new Date(ms);
  return `${d.getUTCDate()}-${MONTHS[d.getUTCMonth()]}-${d.getUTCFullYear()}`;
};

/** One generated message as its sender wrote it: headers of the usual kinds and a 2 KB text body. */
function rfc5322(m: ThreadableMessage, n: number): string {
  const head = [
    `From: Sender ${n % 300} <sender${n % 300}@example${n % 7}.org>`,
    "To: Dariv Test <dariv@example.test>",
    `Subject: ${m.subject ?? ""}`,
    `Date: ${new Date(m.date).toUTCString().replace("GMT", "+0000")}`,
    `Message-ID: <${m.messageId}>`,
  ];
  if (m.inReplyTo) head.push(`In-Reply-To: ${m.inReplyTo}`);
  // Folded one identifier a line: a 50-deep chain would pass the 998-character line limit.
  if (m.references) head.push(`References: ${m.references.split(" ").join("\r\n ")}`);
  head.push("MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8");
  let body = "";
  for (let line = 0; body.length < SYNC_BODY_BYTES; line += 1) {
    body += `Line ${line} of message ${n}: the figures for the quarter, as discussed, and what follows.\r\n`;
  }
  return `${head.join("\r\n")}\r\n\r\n${body}`;
}

/** Search, then fetches of 25 UIDs newest first, as the initial sync reads the inbox. */
async function fetchInbox(config: ImapConfig, since: string) {
  const t0 = performance.now();
  const { uids } = await searchImapFolder(config, "INBOX", since);
  const newestFirst = [...uids].sort((a, b) => b - a);
  const chunks: ImapMessage[][] = [];
  for (let i = 0; i < newestFirst.length; i += INBOX_CHUNK) {
    chunks.push((await fetchImapMessages(config, "INBOX", newestFirst.slice(i, i + INBOX_CHUNK))).messages);
  }
  return { ms: performance.now() - t0, chunks };
}

/** Every message converted, the inbox threaded after each chunk as the early threading does, and once at the end. */
function convertAndThread(chunks: readonly ImapMessage[][]): { parsed: ParsedMessage[]; groups: number } {
  const parsed: ParsedMessage[] = [];
  const threadable: ThreadableMessage[] = [];
  let groups = 0;
  for (const chunk of chunks) {
    for (const message of chunk) {
      const converted = imapMessageToParsedMessage(message, "acc1", "INBOX");
      parsed.push(converted.parsed);
      threadable.push(converted.threadable);
    }
    groups = threadMessages(threadable).length;
  }
  groups = threadMessages(threadable).length;
  return { parsed, groups };
}

it("converts and threads an initial sync's inbox in a fraction of the time its fetch takes", async () => {
  const binary = hostdPath();
  if (!binary) throw new Error("dariv-hostd is not built");
  // Oldest first, so UIDs rise with the date as on a real server; moved to end a day ago.
  const mailbox = generateMailbox(SYNC_SIZE, 7).reverse();
  const shift = Date.now() - DAY - Math.max(...mailbox.map((m) => m.date));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-bench-layout-"));
  const layout = path.join(dir, "inbox.json");
  fs.writeFileSync(
    layout,
    JSON.stringify({
      folders: [
        {
          name: "INBOX",
          messages: mailbox.map((m, n) => {
            const moved = { ...m, date: m.date + shift };
            return { text: rfc5322(moved, n), internal_date: Math.floor(moved.date / 1000), flags: n % 3 === 0 ? [] : ["\\Seen"] };
          }),
        },
      ],
    }),
  );
  const peer = await startDovecotPeer(["--messages", "0", "--layout", layout]);
  const bridge = new HostdBridge(binary);
  setBridgeForTests(bridge);
  try {
    const config = imapConfigOf(peer);
    const since = imapDate(Date.now() - (WINDOW_DAYS + 1) * DAY);
    // Untimed: Dovecot reads the new Maildir files into its index and cache on the first pass, as
    // a server that has held the mail for a while already has.
    const { chunks } = await fetchInbox(config, since);
    expect(chunks.reduce((n, c) => n + c.length, 0)).toBe(SYNC_SIZE);
    const fetches: number[] = [];
    for (let r = 0; r < SYNC_ROUNDS; r += 1) fetches.push((await fetchInbox(config, since)).ms);

    let sink = convertAndThread(chunks).groups;
    const ours: number[] = [];
    for (let r = 0; r < SYNC_ROUNDS; r += 1) {
      const t0 = performance.now();
      sink += convertAndThread(chunks).groups;
      ours.push(performance.now() - t0);
    }
    expect(sink).toBeGreaterThan(0);

    const fetch = median(fetches);
    const own = median(ours);
    // The dot reporter leaves the previous test's dot at the start of the line: begin a new one.
    process.stdout.write(
      `\nimap_threading: initial sync of an inbox of ${count(SYNC_SIZE)} messages: fetch ${fetch.toFixed(0)} ms ` +
        `(search, then ${chunks.length} fetches of ${INBOX_CHUNK}), conversion and threading ${own.toFixed(0)} ms, ` +
        `ratio ${(own / fetch).toFixed(2)}x (goal: at most 0.5x)\n`,
    );
  } finally {
    await bridge.close();
    await peer.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
