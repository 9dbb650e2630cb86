// @vitest-environment node
/**
 * The selection model in Chromium, its reading pane's messages read from `dariv-hostd`: how many
 * commits moving with "j" costs, and in which animation frames they land.
 */
import path from "node:path";
import Database from "better-sqlite3";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdMissing, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, chromiumPath, hasChromium } from "../../testing/pageBundle";
import { connectChromium } from "../../testing/sharedChromium";
import { listThread } from "../../testing/threadRecords";
import type { Commit } from "./useThreadSelection.browserPage";

const ACC = "acc-keys";
const OWN = "me@keys.example";
const THREADS = 12;
const T0 = Date.UTC(2026, 11, 14, 9);
const threads = Array.from({ length: THREADS }, (_, i) =>
  listThread(`t${i + 1}`, { accountId: ACC, subjectNormalized: `Plan ${i + 1}`, lastDate: T0 - i * 60_000 }),
);

describe("the selection model with held keys in Chromium", { timeout: 60_000 }, () => {
  let host: HostdBridge;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    expect(hostdMissing()).toBeNull();
    expect(hasChromium, `no Chromium at ${chromiumPath}`).toBe(true);
    const dataDir = await migratedDataDir();
    const db = new Database(path.join(dataDir, "dariv.db"));
    db.prepare("INSERT INTO accounts (id, email, provider) VALUES (?, ?, 'imap')").run(ACC, OWN);
    // The user's own mail, one message a thread: nothing for the first-contact step to mark
    // after the first paint, so each opened thread's messages arrive in one answer.
    for (const [i, t] of threads.entries()) {
      db.prepare("INSERT INTO threads (id, account_id, subject, last_message_at, message_count) VALUES (?, ?, ?, ?, 1)").run(t.id, ACC, t.subjectNormalized, t.lastDate);
      db.prepare(
        `INSERT INTO messages (id, account_id, thread_id, from_address, from_name, to_addresses, subject, snippet, date, body_html)
         VALUES (?, ?, ?, ?, 'Me', 'team@keys.example', ?, 'The plan', ?, '<p>The plan.</p>')`,
      ).run(`${t.id}-m`, ACC, t.id, OWN, t.subjectNormalized, T0 - i * 60_000);
    }
    db.close();
    host = new HostdBridge(hostdPath() as string, dataDir);
    const [bundle, connected] = await Promise.all([
      bundlePage(new URL("./useThreadSelection.browserPage.tsx", import.meta.url), "selectionPageBundle"),
      connectChromium(),
    ]);
    browser = connected;
    page = await browser.newPage({ viewport: { width: 800, height: 800 } });
    page.setDefaultTimeout(30_000);
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
    await page.setContent(`<!doctype html><html><head><style>body{margin:0}</style><style>${bundle.css}</style></head><body></body></html>`);
    await page.addScriptTag({ content: bundle.code });
    await page.waitForFunction(() => window.selectionPage !== undefined);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
  });

  afterEach(() => {
    expect(pageErrors.splice(0)).toEqual([]);
  });

  const commits = () => page.evaluate(() => window.selectionPage.commits());
  const last = (list: Commit[]) => list[list.length - 1];

  it.each([
    { keys: "one press", groups: [1], to: "t2" },
    { keys: "three presses queued in one task", groups: [3], to: "t4" },
    { keys: "a press in each of three frames", groups: [1, 1, 1], to: "t4" },
    { keys: "two presses, then three, in the next frame", groups: [2, 3], to: "t6" },
  ])("$keys: a commit a move in the frame after its keys, then one for the pane's messages", async ({ groups, to }) => {
    await page.evaluate((a) => window.selectionPage.mount(a.account, a.threads, a.own), { account: ACC, threads, own: [OWN] });
    // The first thread settled, its verdict beside it: nothing of it is still on its way.
    await expect.poll(async () => last(await commits())).toMatchObject({ active: "t1", messages: ["t1-m"], threat: expect.any(String) });
    await page.evaluate(() => window.selectionPage.clear());

    const pressedIn = await page.evaluate((g) => window.selectionPage.press(g), groups);
    await expect.poll(async () => last(await commits())?.messages).toEqual([`${to}-m`]);
    const all = await commits();
    // The verdict comes in a commit of its own 300 ms on, before the messages when the host is
    // slow: it is not the move's. A commit that changes nothing the page shows is.
    const seen = all.filter((c, i) => {
      const before = all[i - 1];
      return !before || before.active !== c.active || before.messages.join() !== c.messages.join() || before.threat === c.threat;
    });
    // What came after the messages is not this case's.
    const shownAt = seen.findIndex((c) => c.messages.length > 0);

    // One commit for each group of keys, in the frame after it, moving as many rows as it pressed.
    const moves = seen.slice(0, shownAt);
    let at = 1;
    expect(moves.map((c) => [c.active, c.messages, c.threat])).toEqual(groups.map((times) => [`t${(at += times)}`, [], null]));
    expect(moves.map((c) => c.frame - pressedIn)).toEqual(groups.map((_, g) => g + 1));
    // Then the pane's messages in a commit of their own, in a later frame: none in between for
    // the read's start.
    expect(seen[shownAt]).toMatchObject({ active: to, messages: [`${to}-m`] });
    expect(seen[shownAt]!.frame).toBeGreaterThan(last(moves)!.frame);
  });
});
