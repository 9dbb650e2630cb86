// @vitest-environment jsdom
/**
 * The mail list's data hook against SQLite itself, in the same run, on one generated store of
 * 200,000 threads and 1,000,000 messages (three threads in four in one account, two in five of
 * those in the inbox, spread over the four inbox categories).
 *
 * - first load: `useV2Threads` of the inbox mounted in React, through the web layer and the real
 *   host, until its page of 500 threads is listed with every sender filled in (the page query and
 *   the grouped sender query, and the renders between them);
 * - refresh: the same hook, mounted, from the moment its refresh sends the page query after a
 *   "dariv-sync-done" until the refreshed page has its senders again;
 * against the very two statements the hook sent, with the same values, in Debian's `sqlite3`
 * shell on the same file (the shell's own timer, the two summed per run).
 *
 * Prints each figure as a ratio of ours to the shell's, p50 and p95.
 */
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { backgroundSettledForTests } from "../src/core/backgroundWork";
import { prewarmForTests, resetDbForTests } from "../src/core/db/database";
import { setBridgeForTests } from "../src/host";
import { seededRandom } from "../src/testing/seededRandom";
import type { V2View } from "../src/app/list/threadListData";
import { useV2Threads, type ViewThreads } from "../src/app/list/useV2Threads";
import { hostOnStore, statementOf, type RecordingBridge, type SentCall } from "./benchHost";
import { quantile, underGoal } from "./figures";
import { GENERATED_MESSAGE_INSERT, generatedStore, insertGeneratedMessages, shellTimes } from "./peerDatabase";

const RUNS = Number(process.env.DARIV_BENCH_VIEW_RUNS ?? 24);
const THREADS = 200_000;
const MESSAGES = 1_000_000;
const ACCOUNT = "acct-a";
const OWN = "me@acct-a.example";
const BASE = 1_700_000_000_000;
const CATEGORIES = ["Primary", "Updates", "Social", "Promotions"];
const INBOX: V2View = { id: "inbox", name: "INBOX", unread: 0, builtin: true, kind: "builtin" };


// ---------------------------------------------------------------------------------------------
// The store

/** Written straight to a copy of the migrated schema; the search index is left out of it. */
function store(): Promise<string> {
  return generatedStore((db) => {
    const thread = db.prepare(
      `INSERT INTO threads (id, account_id, subject, snippet, last_message_at, message_count, is_read, is_starred, has_attachments, is_pinned, is_snoozed, snooze_until, snooze_returned_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    const label = db.prepare("INSERT INTO thread_labels (account_id, thread_id, label_id) VALUES (?, ?, ?)");
    const category = db.prepare("INSERT INTO thread_categories (account_id, thread_id, category) VALUES (?, ?, ?)");
    const message = db.prepare(GENERATED_MESSAGE_INSERT);
    const random = seededRandom(11);
    // Between one and nine messages a thread, five on average: 1,000,000 over 200,000 threads.
    const counts = Array.from({ length: THREADS }, () => 1 + Math.floor(random() * 9));
    let total = counts.reduce((a, b) => a + b, 0);
    for (let t = 0; total !== MESSAGES; t = (t + 1) % THREADS) {
      const c = counts[t] as number;
      if (total > MESSAGES && c > 1) {
        counts[t] = c - 1;
        total -= 1;
      } else if (total < MESSAGES && c < 9) {
        counts[t] = c + 1;
        total += 1;
      }
    }
    let n = 0;
    for (let t = 0; t < THREADS; t += 1) {
      const account = t % 4 === 3 ? "acct-b" : ACCOUNT;
      const own = `me@${account}.example`;
      const last = BASE + t * 120_000;
      const count = counts[t] as number;
      const read = random() < 0.8 ? 1 : 0;
      const snoozed = t % 211 === 0 ? 1 : 0;
      thread.run(
        `t${t}`, account, `Thread ${t} about the quarterly plan`, `Snippet ${t}`, last, count, read,
        t % 17 === 0 ? 1 : 0, t % 9 === 0 ? 1 : 0, t % 5000 === 0 ? 1 : 0, snoozed,
        snoozed ? Math.floor(last / 1000) + 86_400 : null, t % 97 === 0 ? last + 3_600_000 : null,
      );
      const inInbox = t % 5 < 2;
      label.run(account, `t${t}`, inInbox ? "INBOX" : "archive");
      if (t % 7 === 0) label.run(account, `t${t}`, "SENT");
      if (inInbox && t % 3 !== 0) category.run(account, `t${t}`, CATEGORIES[t % 4]);
      const subject = `Thread ${t} about the quarterly plan`;
      const to = (fromOwn: boolean) => (fromOwn ? `Reader ${t % 300} <reader${t % 300}@example.net>` : own);
      n = insertGeneratedMessages(message, n, { t, account, own, count, last, subject, read, to });
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Our side

interface Rendered {
  at: number;
  state: ViewThreads;
}

/** The inbox hook in a root of its own; every render is logged with its time. */
function mountInbox(renders: Rendered[]) {
  function Probe() {
    const state = useV2Threads(ACCOUNT, "inbox", INBOX, OWN);
    renders.push({ at: performance.now(), state });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  root.render(createElement(Probe));
  return root;
}

async function waitUntil(check: () => boolean): Promise<void> {
  for (let i = 0; !check(); i += 1) {
    if (i > 60_000) throw new Error("the list never settled");
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const loaded = (r: Rendered) => !r.state.loading && r.state.threads.length === 500;

/** One mount: the first load's time, then one refresh's; the root is gone afterwards. */
async function oneRound(bridge: RecordingBridge): Promise<{ first: number; refresh: number }> {
  const renders: Rendered[] = [];
  const t0 = performance.now();
  const root = mountInbox(renders);
  await waitUntil(() => renders.some(loaded));
  const first = (renders.find(loaded) as Rendered).at - t0;

  const before = renders.length;
  const mark = bridge.sent.length;
  window.dispatchEvent(new Event("dariv-sync-done"));
  // The refresh lays the fresh page over the list, then fills in its senders: two new lists.
  const changed = () => {
    let n = 0;
    for (let i = before; i < renders.length; i += 1) {
      if ((renders[i] as Rendered).state.threads !== (renders[i - 1] as Rendered).state.threads) n += 1;
    }
    return n >= 2;
  };
  await waitUntil(changed);
  const sentAt = (bridge.sent.slice(mark).find((s) => s.name === "plugin:sql|select") as SentCall).at;
  const refresh = (renders[renders.length - 1] as Rendered).at - sentAt;
  root.unmount();
  return { first, refresh };
}

// ---------------------------------------------------------------------------------------------
// The shell

// ---------------------------------------------------------------------------------------------

it("loads and refreshes a 500-thread page of the inbox through the hook and the host, against the sqlite3 shell", async () => {
  const { file, host, bridge } = await hostOnStore(store);
  try {
    setBridgeForTests(bridge);
    resetDbForTests();
    // Warm both sides: the connection, its prewarm and the pages the statements read.
    await oneRound(bridge);
    await prewarmForTests();
    for (let i = 0; i < 2; i += 1) await oneRound(bridge);

    const mark = bridge.sent.length;
    await oneRound(bridge);
    const selects = bridge.sent.slice(mark).filter((s) => s.name === "plugin:sql|select");
    const page = statementOf(selects.find((s) => s.args.query?.includes("thread_categories")));
    const senders = statementOf(selects.find((s) => s.args.query?.includes("GROUP BY thread_id, LOWER")));
    expect(page.query).not.toBe("");
    expect(senders.values).toHaveLength(501);

    const first: number[] = [];
    const refresh: number[] = [];
    const shell: number[] = [];
    const perRound = Math.max(1, Math.ceil(RUNS / 4));
    // Alternating in rounds, so a change in the machine's load falls on both sides alike.
    for (let round = 0; round < 4; round += 1) {
      for (let i = 0; i < perRound; i += 1) {
        const r = await oneRound(bridge);
        first.push(r.first);
        refresh.push(r.refresh);
      }
      shell.push(...shellTimes(file, [page, senders], perRound));
    }
    const [s50, s95] = [quantile(shell, 0.5), quantile(shell, 0.95)];
    for (const [name, ours] of [
      ["first load", first],
      ["refresh", refresh],
    ] as const) {
      const [o50, o95] = [quantile(ours, 0.5), quantile(ours, 0.95)];
      process.stdout.write(
        `view_threads: useV2Threads ${name} of a 500-thread inbox page with its senders on ${THREADS} threads and ${MESSAGES} messages: ` +
          `web layer + React + dariv-hostd p50 ${o50.toFixed(1)} ms p95 ${o95.toFixed(1)} ms, ` +
          `sqlite3 shell (page and sender statements) p50 ${s50.toFixed(1)} ms p95 ${s95.toFixed(1)} ms, ` +
          `ratio p50 ${(o50 / s50).toFixed(2)}x p95 ${(o95 / s95).toFixed(2)}x (goal: within 2x); absolute p95 ${o95.toFixed(1)} ms (${underGoal(o95, 60)})\n`,
      );
    }
  } finally {
    await backgroundSettledForTests();
    await host.close();
  }
});
