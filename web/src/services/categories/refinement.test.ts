/**
 * Refinement, back-fill and the post-sync re-sorting on a real database, with the built-in back
 * end pointed at the model-service peer: which threads reach the model in which batches, what is
 * written, what is left alone, and which status and event come back.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { setSetting } from "../../core/settings/settings";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ACC, DAY_MS, ME, numberedThreads, seedInbox, type SeedInboxThread } from "../../testing/inboxSeed";
import { useModelServicePeer } from "../../testing/modelServicePeers";
import { clearProviderClients } from "../ai/registry";
import { backfillUncategorizedThreads, categorizeNewThreads, refineCandidatesWithLlm, type RefinementCandidate, type RefinementResult } from "./refinement";

const host = useSqliteHost({ migrated: true });
const peer = useModelServicePeer();
const log = captureConsole();

let events = 0;
const countEvent = () => (events += 1);
beforeEach(() => {
  vi.stubEnv("VITE_CLOUD_ORIGIN", peer().origin);
  clearProviderClients();
  events = 0;
  window.addEventListener("dariv-categories-changed", countEvent);
});
afterEach(() => {
  window.removeEventListener("dariv-categories-changed", countEvent);
  vi.unstubAllEnvs();
});

/** The thread ids of each model request, in order. */
const batches = () =>
  peer().requests.map((r) => {
    const user = (r.body.messages as Array<{ role: string; content: string }>).find((m) => m.role === "user")?.content ?? "";
    return [...user.matchAll(/^thread_id: (.*)$/gm)].map((m) => m[1] as string);
  });
/** A JSON answer giving each id the letter. */
const answer = (ids: readonly string[], label: string) => ({ text: JSON.stringify({ items: ids.map((thread_id) => ({ thread_id, label })) }) });
const ids = (from: number, to: number) => numberedThreads(to).slice(from).map((t) => t.id);

async function categories(): Promise<Record<string, string>> {
  const rows = await (await getDb()).select<{ thread_id: string; category: string; is_manual: number }>(
    "SELECT thread_id, category, is_manual FROM thread_categories ORDER BY thread_id",
  );
  return Object.fromEntries(rows.map((r) => [r.thread_id, `${r.category}${r.is_manual ? " (manual)" : ""}`]));
}
const every = (n: number, value: string, from = 0) => Object.fromEntries(ids(from, n).map((id) => [id, value]));

const candidates = (n: number, source: string): RefinementCandidate[] =>
  numberedThreads(n).map((t) => ({ threadId: t.id, subject: `Subject ${t.id}`, snippet: "", fromAddress: "x@firma.se", source }));
const computed = (n: number, category = "Primary") => numberedThreads(n, () => ({ category: { category, manual: false } }));

interface Case {
  name: string;
  seed: SeedInboxThread[];
  settings?: Record<string, string>;
  replies?: Array<Parameters<ReturnType<typeof peer>["answer"]>[0]>;
  /** Runs the operation; its answer is compared with `result`. */
  run: () => Promise<RefinementResult | number | void>;
  result: RefinementResult | number | undefined;
  batches: string[][];
  rows: Record<string, string>;
  events: number;
  log?: string[];
}

/** Three threads a back-fill sorts three ways: a rule, the default, and the user's correspondent. */
const mixedInbox: SeedInboxThread[] = [
  { id: "rule", messages: [{ id: "m-r", from: "noreply@okand.se", date: 3, subject: "Hi" }] },
  { id: "dflt", messages: [{ id: "m-d1", from: "x@okand.se", date: 1, subject: "old" }, { id: "m-d2", from: "anna@firma.se", date: 2, subject: "Lunch?" }] },
  { id: "pal", messages: [{ id: "m-p", from: "pal@firma.se", date: 4, subject: "Hej" }] },
  { id: "sent", labels: ["SENT"], messages: [{ id: "m-s", from: ME, to: "pal@firma.se", date: Date.now() - DAY_MS }] },
];

const cases: Case[] = [
  { name: "no candidates", seed: [], run: () => refineCandidatesWithLlm(ACC, []), result: { refined: 0, total: 0, status: "no-candidates" }, batches: [], rows: {}, events: 0 },
  {
    name: "25 rule candidates go in one request",
    seed: computed(25, "Updates"),
    replies: [answer(ids(0, 25), "d")],
    run: () => refineCandidatesWithLlm(ACC, candidates(25, "rules")),
    result: { refined: 25, total: 25, status: "ok" },
    batches: [ids(0, 25)],
    rows: every(25, "Promotions"),
    events: 1,
  },
  {
    name: "26 rule candidates: none goes",
    seed: computed(26, "Updates"),
    run: () => refineCandidatesWithLlm(ACC, candidates(26, "rules")),
    result: { refined: 0, total: 26, status: "ok" },
    batches: [],
    rows: every(26, "Updates"),
    events: 0,
    log: ["[llmRefineThreads] bulk mode: dropped 26 rule verdicts, kept 0"],
  },
  {
    name: "60 default candidates in requests of 25, 25 and 10",
    seed: computed(60),
    replies: [answer(ids(0, 25), "b"), answer(ids(25, 50), "c"), answer(ids(50, 60), "a")],
    run: () => refineCandidatesWithLlm(ACC, candidates(60, "default")),
    result: { refined: 60, total: 60, status: "ok" },
    batches: [ids(0, 25), ids(25, 50), ids(50, 60)],
    rows: { ...every(25, "Updates"), ...every(50, "Social", 25), ...every(60, "Primary", 50) },
    events: 1,
  },
  {
    name: "local-only mode sends nothing",
    seed: computed(2),
    settings: { classification_mode: "local-only" },
    run: () => refineCandidatesWithLlm(ACC, candidates(2, "default")),
    result: { refined: 0, total: 2, status: "local-only-mode" },
    batches: [],
    rows: every(2, "Primary"),
    events: 0,
  },
  {
    name: "AI switched off",
    seed: computed(2),
    settings: { ai_enabled: "false" },
    run: () => refineCandidatesWithLlm(ACC, candidates(2, "default")),
    result: { refined: 0, total: 2, status: "ai-unavailable" },
    batches: [],
    rows: every(2, "Primary"),
    events: 0,
  },
  {
    name: "a thread the answer leaves out keeps its verdict",
    seed: computed(2),
    replies: [answer(["t001"], "d")],
    run: () => refineCandidatesWithLlm(ACC, candidates(2, "default")),
    result: { refined: 1, total: 2, status: "ok" },
    batches: [ids(0, 2)],
    rows: { t000: "Primary", t001: "Promotions" },
    events: 1,
  },
  {
    name: "a failing second batch: the first stays written, no event",
    seed: computed(30),
    replies: [answer(ids(0, 25), "b"), { status: 500, errorMessage: "overloaded" }],
    run: () => refineCandidatesWithLlm(ACC, candidates(30, "default")),
    result: { refined: 0, total: 30, status: "error" },
    batches: [ids(0, 25), ids(25, 30)],
    rows: { ...every(25, "Updates"), ...every(30, "Primary", 25) },
    events: 0,
    log: ["[llmRefineThreads] failed: 500 overloaded"],
  },
  {
    name: "back-fill of 120 threads in pages of 50, 50 and 20",
    seed: numberedThreads(120),
    settings: { classification_mode: "local-only" },
    run: () => backfillUncategorizedThreads(ACC),
    result: 120,
    batches: [],
    rows: every(120, "Primary"),
    events: 1,
  },
  { name: "back-fill of an inbox with nothing to do", seed: computed(3), run: () => backfillUncategorizedThreads(ACC), result: 0, batches: [], rows: every(3, "Primary"), events: 0 },
  {
    name: "back-fill offers rule and default verdicts to the model, not a correspondent's",
    seed: mixedInbox,
    replies: [answer(["rule", "dflt", "pal"], "c")],
    run: () => backfillUncategorizedThreads(ACC),
    result: 3,
    batches: [["rule", "dflt"]],
    rows: { rule: "Social", dflt: "Social", pal: "Primary" },
    events: 2,
    log: ["[backfill] LLM-refinement: 2/2 refined (status=ok)"],
  },
  {
    name: "the post-sync pass leaves manual rows alone, also in local-only mode",
    seed: [...computed(2, "Updates"), { id: "t002", category: { category: "Social", manual: true } }],
    settings: { classification_mode: "local-only" },
    replies: [answer(["t000", "t001", "t002"], "d")],
    run: () => categorizeNewThreads(ACC),
    result: undefined,
    batches: [["t001", "t000"]],
    rows: { t000: "Promotions", t001: "Promotions", t002: "Social (manual)" },
    events: 0,
  },
  {
    name: "the post-sync pass is off when automatic categorisation is",
    seed: computed(2, "Updates"),
    settings: { ai_auto_categorize: "false" },
    run: () => categorizeNewThreads(ACC),
    result: undefined,
    batches: [],
    rows: every(2, "Updates"),
    events: 0,
  },
  {
    name: "the post-sync pass swallows a model failure",
    seed: computed(1, "Updates"),
    replies: [{ status: 500, errorMessage: "overloaded" }],
    run: () => categorizeNewThreads(ACC),
    result: undefined,
    batches: [["t000"]],
    rows: every(1, "Updates"),
    events: 0,
    log: ["Auto-categorization failed: 500 overloaded"],
  },
];

describe("refinement, back-fill and the post-sync pass", () => {
  it.each(cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    await seedInbox(c.seed);
    for (const [key, value] of Object.entries(c.settings ?? {})) await setSetting(key, value);
    if (c.replies) peer().answer(...c.replies);
    const pages = () => host().calls.filter((call) => call.name === "plugin:sql|select" && /NOT EXISTS \(SELECT 1 FROM thread_categories/.test(String(call.args.query))).length;
    const before = pages();

    await expect(c.run()).resolves.toEqual(c.result);

    expect(batches()).toEqual(c.batches);
    expect(await categories()).toEqual(c.rows);
    expect(events).toBe(c.events);
    expect(log.lines.filter((l) => !l.startsWith("[db]"))).toEqual(c.log ?? []);
    if (c.name.startsWith("back-fill of 120")) expect(pages() - before).toBe(3);
  });

  it("a thread the user moves while the model answers keeps the user's category", async () => {
    await seedInbox(computed(2));
    peer().answer(answer(["t000", "t001"], "d"));
    let moved = false;
    host().before("db_execute_batch", () => {
      if (moved) return;
      moved = true;
      const direct = host().openDirect();
      direct.prepare("UPDATE thread_categories SET category = 'Social', is_manual = 1 WHERE thread_id = 't000'").run();
      direct.close();
    });
    await expect(refineCandidatesWithLlm(ACC, candidates(2, "default"))).resolves.toEqual({ refined: 1, total: 2, status: "ok" });
    expect(await categories()).toEqual({ t000: "Social (manual)", t001: "Promotions" });
  });
});
