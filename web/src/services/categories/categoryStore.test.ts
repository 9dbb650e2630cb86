/**
 * The category pipeline and store on real databases: the stages in order with what each failure
 * leaves behind, and the store's statements (slicing, the guarded batch, the fixed index of the
 * unread counts, the newest-first lists) on the stand-in and on `dariv-hostd`.
 */
import { afterEach, describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { MIGRATED_PEERS, useDbPeer } from "../../testing/dbPeers";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ACC, DAY_MS, ME, numberedThreads, seedInbox } from "../../testing/inboxSeed";
import {
  clearAllCategoriesForAccount,
  getCategoriesForThreads,
  getCategoryUnreadCounts,
  getRecentRuleCategorizedThreadIds,
  getThreadCategoryWithManual,
  getUncategorizedInboxThreadIds,
  setThreadCategoriesBatch,
  setThreadCategory,
} from "./categoryStore";
import { categorizeThread, setEmbeddingClassifierForTests, type CategorizeThreadInput, type ThreadCategoryVerdict } from "./pipeline";

/** The pipeline's own lines, without the database layer's start-up notes. */
const pipelineLines = (lines: readonly string[]) => lines.filter((l) => l.startsWith("[categorization]"));
const rows = async <T>(sql: string, values: unknown[] = []): Promise<T[]> => (await getDb()).select<T>(sql, values);

describe("categorizeThread", () => {
  const host = useSqliteHost({ migrated: true });
  const log = captureConsole();
  afterEach(() => setEmbeddingClassifierForTests());

  const input = (over: Partial<CategorizeThreadInput>): CategorizeThreadInput => ({
    accountId: ACC,
    messageId: "m-new",
    labelIds: ["INBOX"],
    fromAddress: "ann@firma.se",
    listUnsubscribe: null,
    subject: "Hej",
    userEmail: ME,
    ...over,
  });

  /** A message the user sent to `to`, `daysAgo` days ago. */
  const wroteTo = (to: string, daysAgo: number) =>
    seedInbox([{ id: `sent-${to}-${daysAgo}`, labels: ["SENT"], messages: [{ id: `s-${to}-${daysAgo}`, from: "Me@Own.se", to: `Ann <${to}>`, date: Date.now() - daysAgo * DAY_MS }] }]);
  const override = async (address: string, category: string) => {
    await seedInbox([]);
    await (await getDb()).execute("INSERT INTO sender_category_overrides (account_id, from_address, category) VALUES ($1, $2, $3)", [ACC, address, category]);
  };

  it.each<[string, () => Promise<unknown>, Partial<CategorizeThreadInput>, ThreadCategoryVerdict]>([
    ["an override beats correspondence", async () => (await override("ann@firma.se", "Updates"), await wroteTo("ann@firma.se", 3)), {}, { category: "Updates", source: "sender-override" }],
    ["an override is found whatever the letter case", () => override("ann@firma.se", "Social"), { fromAddress: "ANN@Firma.se" }, { category: "Social", source: "sender-override" }],
    ["an empty override category is none", () => override("ann@firma.se", ""), {}, { category: "Primary", source: "default", confidence: 0 }],
    ["a correspondent beats the rules", () => wroteTo("deals@shop.se", 364), { fromAddress: "deals@shop.se" }, { category: "Primary", source: "correspondence-history" }],
    ["written to 366 days ago is no correspondent", () => wroteTo("deals@shop.se", 366), { fromAddress: "deals@shop.se" }, { category: "Promotions", source: "rules" }],
    ["without the own address there is no correspondence", () => wroteTo("deals@shop.se", 3), { fromAddress: "deals@shop.se", userEmail: null }, { category: "Promotions", source: "rules" }],
    ["a sender without an at sign is never a correspondent", () => wroteTo("deals", 3), { fromAddress: "deals" }, { category: "Primary", source: "default", confidence: 0 }],
    ["a personal provider label ends as the default", async () => undefined, { labelIds: ["CATEGORY_PERSONAL"], fromAddress: "deals@shop.se" }, { category: "Primary", source: "default", confidence: 0 }],
    ["a rule verdict", async () => undefined, { fromAddress: "noreply@okand.se" }, { category: "Updates", source: "rules" }],
  ])("%s", async (_name, seed, over, expected) => {
    await seed();
    await expect(categorizeThread(input(over))).resolves.toStrictEqual(expected);
    expect(pipelineLines(log.lines)).toEqual([]);
  });

  it("a thread without a sender skips the two lookups", async () => {
    const before = host().count("plugin:sql|select");
    await expect(categorizeThread(input({ fromAddress: null }))).resolves.toStrictEqual({ category: "Primary", source: "default", confidence: 0 });
    expect(host().count("plugin:sql|select")).toBe(before);
  });

  it.each<[string, RegExp, ThreadCategoryVerdict, string]>([
    ["a failing override lookup goes on to the correspondence", /FROM sender_category_overrides/, { category: "Primary", source: "correspondence-history" }, "[categorization] sender-override lookup failed: disk I/O error"],
    ["a failing correspondence lookup goes on to the rules", /FROM messages/, { category: "Promotions", source: "rules" }, "[categorization] correspondence-history lookup failed: disk I/O error"],
  ])("%s", async (_name, failing, expected, line) => {
    await wroteTo("deals@shop.se", 3);
    host().before("plugin:sql|select", (args) => {
      if (failing.test(String(args.query))) throw new Error("disk I/O error");
    });
    await expect(categorizeThread(input({ fromAddress: "deals@shop.se" }))).resolves.toStrictEqual(expected);
    expect(pipelineLines(log.lines)).toEqual([line]);
  });

  it("a failing classifier stage answers the default without a confidence", async () => {
    setEmbeddingClassifierForTests(() => Promise.reject(new Error("no model")));
    await expect(categorizeThread(input({}))).resolves.toStrictEqual({ category: "Primary", source: "default" });
    expect(pipelineLines(log.lines)).toEqual(["[categorization] embedding classifier failed: no model"]);
  });
});

describe.each(MIGRATED_PEERS)("the category store on %s", (_name, make) => {
  const peer = useDbPeer(make);
  const selects = (pattern: RegExp) =>
    peer().bridge.calls.filter((c) => c.name === "plugin:sql|select" && pattern.test(String((c.args as { query: string }).query)));

  it("looks 250 ids up in slices of 100", async () => {
    await seedInbox(numberedThreads(250, (i) => (i % 50 === 0 ? { category: { category: "Social", manual: false } } : {})));
    const ids = numberedThreads(250).map((t) => t.id);
    const before = selects(/FROM thread_categories WHERE account_id = \$1 AND thread_id IN/).length;
    const found = await getCategoriesForThreads(ACC, ids);
    const sent = selects(/FROM thread_categories WHERE account_id = \$1 AND thread_id IN/).slice(before);
    expect(sent.map((c) => (c.args as { values: unknown[] }).values.length)).toEqual([101, 101, 51]);
    expect([...found.entries()]).toEqual(["t000", "t050", "t100", "t150", "t200"].map((id) => [id, "Social"]));
    await expect(getCategoriesForThreads(ACC, [])).resolves.toEqual(new Map());
    expect(selects(/FROM thread_categories WHERE account_id = \$1 AND thread_id IN/).length).toBe(before + 3);
  });

  it("counts unread inbox threads per category through the named index", async () => {
    await seedInbox([
      { id: "u1" },
      { id: "u2" },
      { id: "read", read: true },
      { id: "archived", labels: ["archive"] },
    ]);
    await expect(getCategoryUnreadCounts(ACC)).resolves.toEqual(new Map([["Primary", 2]]));
    const [counted] = selects(/GROUP BY tc.category/);
    const plan = await rows<{ detail: string }>(`EXPLAIN QUERY PLAN ${(counted?.args as { query: string }).query}`, [ACC]);
    expect(plan.map((p) => p.detail).join("\n")).toMatch(/USING (COVERING )?INDEX idx_thread_labels_account_label_thread/);

    await seedInbox([{ id: "p1", category: { category: "Primary", manual: true } }, { id: "s1", category: { category: "Social", manual: false } }]);
    await expect(getCategoryUnreadCounts(ACC)).resolves.toEqual(new Map([["Primary", 3], ["Social", 1]]));
  });

  it("the batch leaves a manual row alone, updates a computed one and inserts a missing one", async () => {
    await seedInbox([
      { id: "manual", category: { category: "Primary", manual: true } },
      { id: "computed", category: { category: "Primary", manual: false } },
      { id: "none" },
    ]);
    const written = await setThreadCategoriesBatch(ACC, new Map([["manual", "Promotions"], ["computed", "Updates"], ["none", "Social"]]));
    expect(written).toBe(2);
    expect(await rows("SELECT thread_id, category, is_manual FROM thread_categories ORDER BY thread_id")).toEqual([
      { thread_id: "computed", category: "Updates", is_manual: 0 },
      { thread_id: "manual", category: "Primary", is_manual: 1 },
      { thread_id: "none", category: "Social", is_manual: 0 },
    ]);
  });

  it("clears an account's rows, manual ones too, and answers how many there were", async () => {
    await expect(clearAllCategoriesForAccount(ACC)).resolves.toBe(0);
    await seedInbox([{ id: "a", category: { category: "Social", manual: true } }, { id: "b", category: { category: "Updates", manual: false } }]);
    await seedInbox([{ id: "other", category: { category: "Social", manual: false } }], "acc-other", "x@own.se");
    await expect(clearAllCategoriesForAccount(ACC)).resolves.toBe(2);
    expect(await rows("SELECT account_id FROM thread_categories")).toEqual([{ account_id: "acc-other" }]);
  });

  it("lists each inbox thread once, newest first, with its newest message's sender", async () => {
    const at = 1_700_000_000_000;
    await seedInbox([
      // Two messages share the thread's newest date: the later id stands for it.
      { id: "tie", messages: [{ id: "m-a", from: "a@x.se", date: at, subject: "A" }, { id: "m-b", from: "b@x.se", date: at, subject: "B", snippet: "b!" }] },
      { id: "older", messages: [{ id: "m-o", from: "o@x.se", date: at - 5000, subject: "O" }] },
      { id: "newer", messages: [{ id: "m-n1", from: "n1@x.se", date: at + 1000 }, { id: "m-n2", from: "n2@x.se", date: at + 5000, subject: "N" }] },
      { id: "manual", messages: [{ id: "m-m", from: "m@x.se", date: at + 9000 }], category: { category: "Social", manual: true } },
      { id: "computed", messages: [{ id: "m-c", from: "c@x.se", date: at + 8000 }], category: { category: "Updates", manual: false } },
      { id: "sent", labels: ["SENT"], messages: [{ id: "m-s", from: ME, date: at + 7000 }] },
    ]);
    expect(await getUncategorizedInboxThreadIds(ACC)).toEqual([
      { id: "newer", subject: "N", snippet: null, fromAddress: "n2@x.se" },
      { id: "tie", subject: "B", snippet: "b!", fromAddress: "b@x.se" },
      { id: "older", subject: "O", snippet: null, fromAddress: "o@x.se" },
    ]);
    expect((await getUncategorizedInboxThreadIds(ACC, 1)).map((t) => t.id)).toEqual(["newer"]);
    await setThreadCategoriesBatch(ACC, new Map([["tie", "Updates"]]));
    expect((await getRecentRuleCategorizedThreadIds(ACC)).map((t) => [t.id, t.fromAddress])).toEqual([
      ["computed", "c@x.se"],
      ["tie", "b@x.se"],
    ]);
  });

  it("a manual write logs the move with the thread's state before it; a computed one logs nothing", async () => {
    await seedInbox([{ id: "t", messages: [{ id: "m1", from: "Old@X.se", date: 1, subject: "old" }, { id: "m2", from: "New@X.se", date: 2, subject: "new" }] }]);
    await setThreadCategory(ACC, "t", "Updates");
    await setThreadCategory(ACC, "t", "Social", true);
    await setThreadCategory(ACC, "t", "Social", true);
    await expect(getThreadCategoryWithManual(ACC, "t")).resolves.toEqual({ category: "Social", isManual: true });
    expect(await rows("SELECT thread_id, from_address, from_domain, from_local_part, subject, from_category, to_category FROM category_feedback ORDER BY id")).toEqual([
      { thread_id: "t", from_address: "New@X.se", from_domain: "x.se", from_local_part: "new", subject: "new", from_category: "Updates", to_category: "Social" },
      { thread_id: "t", from_address: "New@X.se", from_domain: "x.se", from_local_part: "new", subject: "new", from_category: "Social", to_category: "Social" },
    ]);
  });
});
