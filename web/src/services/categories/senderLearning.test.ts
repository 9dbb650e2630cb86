/**
 * Sender learning on a real database: the thresholds of the rebuild over the feedback log, and
 * the main window's move with its undo, including the rebuild the move starts itself.
 */
import { beforeEach, afterEach, describe, expect, it } from "vitest";
import { backgroundSettledForTests } from "../../core/backgroundWork";
import { getDb } from "../../core/db/database";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ACC, ME, seedInbox, type SeedInboxThread } from "../../testing/inboxSeed";
import { moveThreadToCategory, undoMove } from "./moves";
import { getSenderOverride, rebuildSenderOverrides, senderRebuildsSettled, type RebuildSummary } from "./senderLearning";

useSqliteHost({ migrated: true });
const log = captureConsole();

let events = 0;
const countEvent = () => (events += 1);
beforeEach(() => {
  events = 0;
  window.addEventListener("dariv-categories-changed", countEvent);
});
afterEach(() => window.removeEventListener("dariv-categories-changed", countEvent));

const select = async <T>(sql: string): Promise<T[]> => (await getDb()).select<T>(sql);
const overrides = async () =>
  Object.fromEntries(
    (await select<{ from_address: string; category: string; observations: number }>("SELECT from_address, category, observations FROM sender_category_overrides ORDER BY from_address")).map(
      (r) => [r.from_address, `${r.category} ${r.observations}`],
    ),
  );

/** Feedback rows as earlier moves left them: [sender, thread, to category]. */
async function feedback(moves: ReadonlyArray<[string | null, string, string]>): Promise<void> {
  await seedInbox([]);
  const db = await getDb();
  for (const [from, thread, to] of moves) {
    await db.execute("INSERT INTO category_feedback (account_id, thread_id, from_address, to_category) VALUES ($1, $2, $3, $4)", [ACC, thread, from, to]);
  }
}
const times = (n: number, from: string, to: string, prefix = to): Array<[string, string, string]> =>
  Array.from({ length: n }, (_, i) => [from, `${prefix}-${i}`, to]);

describe("rebuildSenderOverrides", () => {
  it.each<[string, Array<[string | null, string, string]>, string | null, RebuildSummary, Record<string, string>]>([
    ["three threads moved to one category", times(3, "s@x.se", "Updates"), null, { inserted: 1, updated: 0, skipped: 0 }, { "s@x.se": "Updates 3" }],
    ["two threads are not enough", times(2, "s@x.se", "Updates"), null, { inserted: 0, updated: 0, skipped: 1 }, {}],
    ["seven of ten is exactly enough", [...times(7, "s@x.se", "Promotions"), ...times(3, "s@x.se", "Updates")], null, { inserted: 1, updated: 0, skipped: 0 }, { "s@x.se": "Promotions 7" }],
    ["six of nine is not", [...times(6, "s@x.se", "Promotions"), ...times(3, "s@x.se", "Updates")], null, { inserted: 0, updated: 0, skipped: 1 }, {}],
    ["one thread moved three times counts once", [["s@x.se", "t", "Updates"], ["s@x.se", "t", "Updates"], ["s@x.se", "t", "Updates"]], null, { inserted: 0, updated: 0, skipped: 1 }, {}],
    ["letter case does not split a sender", [["S@X.se", "a", "Social"], ["s@x.SE", "b", "Social"], ["s@x.se", "c", "Social"]], null, { inserted: 1, updated: 0, skipped: 0 }, { "s@x.se": "Social 3" }],
    ["moves without a sender teach nothing", [[null, "a", "Social"], ["", "b", "Social"], [null, "c", "Social"]], null, { inserted: 0, updated: 0, skipped: 0 }, {}],
    ["a different override is updated", times(3, "s@x.se", "Updates"), "Social", { inserted: 0, updated: 1, skipped: 0 }, { "s@x.se": "Updates 3" }],
    ["an override below the thresholds is kept", times(1, "s@x.se", "Updates"), "Social", { inserted: 0, updated: 0, skipped: 1 }, { "s@x.se": "Social 1" }],
  ])("%s", async (_name, moves, existing, summary, expected) => {
    await feedback(moves);
    if (existing) await (await getDb()).execute("INSERT INTO sender_category_overrides (account_id, from_address, category) VALUES ($1, 's@x.se', $2)", [ACC, existing]);
    await expect(rebuildSenderOverrides(ACC)).resolves.toEqual(summary);
    expect(await overrides()).toEqual(expected);
    // A second rebuild with no move in between writes nothing.
    await expect(rebuildSenderOverrides(ACC)).resolves.toMatchObject({ inserted: 0, updated: 0 });
  });
});

describe("moving a thread and undoing it", () => {
  const thread = (id: string, from: string): SeedInboxThread => ({ id, messages: [{ id: `${id}-m`, from, date: 1, subject: `About ${id}` }] });
  const row = async (threadId: string) =>
    (await select<{ thread_id: string; category: string; is_manual: number }>("SELECT thread_id, category, is_manual FROM thread_categories")).find((r) => r.thread_id === threadId) ?? null;
  const feedbackRows = async () => (await select<{ thread_id: string; to_category: string }>("SELECT thread_id, to_category FROM category_feedback ORDER BY id")).map((r) => `${r.thread_id}>${r.to_category}`);

  it.each<[string, () => Promise<void>]>([
    [
      "a thread without a category, moved and undone: row and override go, the log stays",
      async () => {
        await seedInbox([thread("t1", "Ann@X.se")]);
        const move = await moveThreadToCategory(ACC, "t1", "Ann@X.se", "Updates", ME);
        expect(move).toEqual({ threadId: "t1", fromAddress: "Ann@X.se", prevCategory: null, prevIsManual: false, prevOverride: null, overrideWasSet: true, newCategory: "Updates" });
        expect(await row("t1")).toEqual({ thread_id: "t1", category: "Updates", is_manual: 1 });
        expect(await overrides()).toEqual({ "ann@x.se": "Updates 1" });
        await undoMove(ACC, move);
        expect(await row("t1")).toBeNull();
        expect(await overrides()).toEqual({});
        expect(await feedbackRows()).toEqual(["t1>Updates"]);
        expect(events).toBe(2);
      },
    ],
    [
      "the user's own address in another case sets no override",
      async () => {
        await seedInbox([thread("t1", "ME@own.SE")]);
        const move = await moveThreadToCategory(ACC, "t1", " ME@own.SE ", "Social", ME);
        expect(move.overrideWasSet).toBe(false);
        expect(await overrides()).toEqual({});
        await undoMove(ACC, move);
        expect(await row("t1")).toBeNull();
      },
    ],
    [
      "Updates, then Social with another thread, then undo",
      async () => {
        await seedInbox([thread("t1", "s@x.se"), thread("t2", "s@x.se")]);
        await moveThreadToCategory(ACC, "t1", "s@x.se", "Updates", ME);
        const second = await moveThreadToCategory(ACC, "t2", "s@x.se", "Social", ME);
        expect(second.prevOverride).toEqual({ category: "Updates", observations: 1 });
        expect(await overrides()).toEqual({ "s@x.se": "Social 2" });
        await undoMove(ACC, second);
        expect(await overrides()).toEqual({ "s@x.se": "Updates 1" });
        expect(await row("t1")).toEqual({ thread_id: "t1", category: "Updates", is_manual: 1 });
        expect(await row("t2")).toBeNull();
      },
    ],
    [
      "an undo restores an earlier manual row as a move of its own",
      async () => {
        await seedInbox([{ ...thread("t1", "s@x.se"), category: { category: "Promotions", manual: true } }]);
        const move = await moveThreadToCategory(ACC, "t1", "s@x.se", "Social", null);
        expect(move).toMatchObject({ prevCategory: "Promotions", prevIsManual: true, overrideWasSet: true });
        await undoMove(ACC, move);
        expect(await row("t1")).toEqual({ thread_id: "t1", category: "Promotions", is_manual: 1 });
        expect(await feedbackRows()).toEqual(["t1>Social", "t1>Promotions"]);
      },
    ],
    [
      "a capitalised stored address is found whatever case the lookup uses",
      async () => {
        await seedInbox([thread("t1", "News@Shop.SE")]);
        await moveThreadToCategory(ACC, "t1", "News@Shop.SE", "Promotions", ME);
        await expect(getSenderOverride(ACC, "news@shop.se")).resolves.toBe("Promotions");
        await expect(getSenderOverride(ACC, "NEWS@SHOP.SE")).resolves.toBe("Promotions");
        await expect(getSenderOverride(ACC, null)).resolves.toBeNull();
      },
    ],
    [
      "the move's own override is not overwritten by the rebuild it started",
      async () => {
        // Earlier moves of three threads to Updates, not yet folded in: the rebuild this move
        // starts finds Updates at 3 of 4 and would write it.
        await feedback(times(3, "s@x.se", "Updates", "old"));
        await seedInbox([thread("t1", "s@x.se")]);
        await moveThreadToCategory(ACC, "t1", "s@x.se", "Social", ME);
        await senderRebuildsSettled(ACC);
        await backgroundSettledForTests();
        expect(await overrides()).toEqual({ "s@x.se": "Social 1" });
      },
    ],
  ])("%s", async (_name, steps) => {
    await steps();
    await backgroundSettledForTests();
    expect(log.lines.filter((l) => l.startsWith("[categorization]") || l.startsWith("[threadCategories]"))).toEqual([]);
  });
});
