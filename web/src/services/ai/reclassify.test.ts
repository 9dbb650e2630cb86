/**
 * The reclassification run on the real schema: the local pipeline, and a keyed model back end
 * pointed at the model-service peer, whose scripted answers give a subset, a failure, or a label
 * that names no category. The waits between attempts are recorded, not waited out.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { setSecureSetting, setSetting } from "../../core/settings/settings";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { ACC, numberedThreads, seedInbox, type SeedInboxThread } from "../../testing/inboxSeed";
import { useModelServicePeer, type RecordedModelRequest } from "../../testing/modelServicePeers";
import { setThreadCategory } from "../categories/categoryStore";
import { clearProviderClients } from "./registry";
import {
  AI_ONLY_NEEDS_PROVIDER,
  getReclassifyJobState,
  reclassifyInboxThreads,
  resetReclassifyJob,
  setRetryPauseForTests,
  startReclassifyJob,
  subscribeReclassifyJob,
  type ReclassifyProgress,
} from "./reclassify";

useSqliteHost({ migrated: true });
const peer = useModelServicePeer();
const log = captureConsole();
let pauses: number[] = [];

beforeEach(async () => {
  vi.stubEnv("VITE_OPENAI_API_BASE", `${peer().origin}/v1`);
  await setSetting("ai_provider", "openai");
  await setSecureSetting("openai_api_key", "k-test");
  clearProviderClients();
  pauses = [];
  setRetryPauseForTests(async (ms) => {
    pauses.push(ms);
  });
});
afterEach(() => {
  setRetryPauseForTests();
  vi.unstubAllEnvs();
  resetReclassifyJob();
});

/** The thread ids one model request carried, in the order sent. */
const idsOf = (r: RecordedModelRequest): string[] => {
  const messages = r.body.messages as Array<{ content: string }>;
  return [...(messages.at(-1)?.content ?? "").matchAll(/thread_id: (\S+)/g)].map((m) => m[1] as string);
};
const batches = () => peer().requests.map(idsOf);
/** A model answer giving each id its one-letter label ("b" Updates, "c" Social, "d" Promotions). */
const answer = (labels: Record<string, string>) => ({
  text: JSON.stringify({ items: Object.entries(labels).map(([thread_id, label]) => ({ thread_id, label })) }),
});
const failure = { status: 400, errorMessage: "bad request" };

const categories = async (): Promise<Record<string, string>> =>
  Object.fromEntries(
    (await (await getDb()).select<{ thread_id: string; category: string }>("SELECT thread_id, category FROM thread_categories WHERE account_id = $1", [ACC])).map(
      (r) => [r.thread_id, r.category],
    ),
  );

// Newest first: t006 … t000.
const seven = numberedThreads(7);

describe("the model batches", () => {
  it("sends 7 candidates, then the 3 unanswered after 800 ms, then those as 2 and 1 after 2400 ms", async () => {
    await seedInbox(seven);
    peer().answer(answer({ t006: "b", t005: "c", t004: "d", t003: "b" }), failure, failure, failure);
    const result = await reclassifyInboxThreads(ACC, { aiOnly: true });
    expect(batches()).toEqual([
      ["t006", "t005", "t004", "t003", "t002", "t001", "t000"],
      ["t002", "t001", "t000"],
      ["t002", "t001"],
      ["t000"],
    ]);
    expect(pauses).toEqual([800, 2400]);
    expect(await categories()).toEqual({ t006: "Updates", t005: "Social", t004: "Promotions", t003: "Updates" });
    expect(result).toMatchObject({ scanned: 7, changed: 4, llmMoved: 4, movedFromPrimary: 4, byCategory: { Primary: 3, Updates: 2, Social: 1, Promotions: 1 } });
    expect(log.lines).toContain("[reclassify] batch attempt 3: sent=3 received=4 pending=3 (split)");
    expect(log.lines.some((l) => l.startsWith("[reclassify] tappade 3/7 trådar efter 3 försök. IDs: t002, t001, t000"))).toBe(true);
    expect(log.lines.some((l) => /^\[reclassify\] batch attempt 2\/3 threw \(\w+, 3 threads\):/.test(l))).toBe(true);
  });

  // t001 is stored as Primary, t000 has no category yet.
  it.each<{ name: string; labels: Record<string, string>; stored: Record<string, string>; llmMoved: number }>([
    { name: "a label that names no category", labels: { t001: "z", t000: "b" }, stored: { t001: "Primary", t000: "Updates" }, llmMoved: 1 },
    { name: "the category a thread has already", labels: { t001: "a", t000: "a" }, stored: { t001: "Primary", t000: "Primary" }, llmMoved: 1 },
  ])("writes nothing for $name", async ({ labels, stored, llmMoved }) => {
    await seedInbox(numberedThreads(2, (i) => (i === 1 ? { category: { category: "Primary", manual: false } } : {})));
    peer().answer(answer(labels), answer(labels), answer(labels), answer(labels));
    const result = await reclassifyInboxThreads(ACC, { aiOnly: true });
    expect(await categories()).toEqual(stored);
    expect(result.llmMoved).toBe(llmMoved);
  });

  it("sends 25 candidates as batches of 10, 10 and 5", async () => {
    const threads = numberedThreads(25);
    await seedInbox(threads);
    const all = answer(Object.fromEntries(threads.map((t) => [t.id, "b"])));
    peer().answer(all, all, all);
    const result = await reclassifyInboxThreads(ACC, { aiOnly: true });
    expect(batches().map((b) => b.length)).toEqual([10, 10, 5]);
    expect(new Set(batches().flat()).size).toBe(25);
    expect(result).toMatchObject({ scanned: 25, llmMoved: 25, byCategory: { Primary: 0, Updates: 25 } });
    expect(pauses).toEqual([]);
  });
});

describe("which threads a run visits", () => {
  const mixed: SeedInboxThread[] = [
    { id: "plain", messages: [{ id: "plain-m", from: "anna@firma.se", date: 1_700_000_005_000, subject: "Lunch?" }] },
    { id: "updates", category: { category: "Updates", manual: false } },
    { id: "manual-promo", category: { category: "Promotions", manual: true } },
    { id: "manual-primary", category: { category: "Primary", manual: true } },
    { id: "no-message", messages: [] },
    { id: "archived", labels: ["ARCHIVE"] },
  ];

  it("a normal run leaves manual threads and the Updates thread alone and writes no Primary", async () => {
    await seedInbox(mixed);
    peer().answer(answer({ plain: "a" }));
    const progress: ReclassifyProgress[] = [];
    const result = await reclassifyInboxThreads(ACC, { onProgress: (p) => progress.push(p) });
    expect(batches()).toEqual([["plain"]]);
    expect(result).toMatchObject({ scanned: 1, changed: 0, llmMoved: 0, byCategory: { Primary: 1 } });
    expect(await categories()).toEqual({ updates: "Updates", "manual-promo": "Promotions", "manual-primary": "Primary" });
    // The count includes the thread without messages, which the scan then passes over.
    expect(progress).toEqual([
      { done: 0, total: 2 },
      { done: 1, total: 2 },
    ]);
  });

  it("an AI-only run takes every non-manual inbox thread, the Updates one too", async () => {
    await seedInbox(mixed);
    peer().answer(answer({ plain: "c", updates: "d" }));
    const result = await reclassifyInboxThreads(ACC, { aiOnly: true });
    expect(batches()).toHaveLength(1);
    expect(new Set(batches()[0])).toEqual(new Set(["plain", "updates"]));
    expect(await categories()).toMatchObject({ plain: "Social", updates: "Promotions", "manual-promo": "Promotions", "manual-primary": "Primary" });
    expect(result).toMatchObject({ scanned: 2, changed: 2, movedFromPrimary: 1, byCategory: { Primary: 0, Social: 1, Promotions: 1 } });
  });

  it('with "local-only" a normal run asks no model, though one is available', async () => {
    await seedInbox(mixed);
    await setSetting("classification_mode", "local-only");
    const result = await reclassifyInboxThreads(ACC);
    expect(peer().requests).toEqual([]);
    expect(result.llmMoved).toBe(0);
    expect(log.lines.some((l) => l.includes("llmEnabled=false mode=local-only"))).toBe(true);
  });

  it("an AI-only run without an available model fails at once, naming the built-in card", async () => {
    await seedInbox(mixed);
    await setSetting("ai_enabled", "false");
    await expect(reclassifyInboxThreads(ACC, { aiOnly: true })).rejects.toThrow(AI_ONLY_NEEDS_PROVIDER);
    expect(AI_ONLY_NEEDS_PROVIDER).toContain("'Built-in Cloud AI'");
    expect(peer().requests).toEqual([]);
    // Without a model a normal run goes on with the local pipeline alone.
    await expect(reclassifyInboxThreads(ACC)).resolves.toMatchObject({ scanned: 1, llmMoved: 0 });
  });

  it("visits each of 1,000 threads once although its own writes take them out of the filter", async () => {
    await setSetting("classification_mode", "local-only");
    await seedInbox(
      numberedThreads(1000, (i) => ({
        messages: [{ id: `m${i}`, from: "noreply@service.example", date: 1_700_000_000_000 + i * 1000, subject: `Receipt ${i}` }],
      })),
    );
    let last: ReclassifyProgress = { done: 0, total: 0 };
    const result = await reclassifyInboxThreads(ACC, { onProgress: (p) => (last = p) });
    expect(result).toMatchObject({ scanned: 1000, changed: 1000, movedFromPrimary: 1000, byCategory: { Updates: 1000 } });
    expect(last).toEqual({ done: 1000, total: 1000 });
    const left = await (await getDb()).select<{ n: number }>(
      "SELECT COUNT(*) AS n FROM thread_categories WHERE account_id = $1 AND category = 'Updates'",
      [ACC],
    );
    expect(Number(left[0]?.n)).toBe(1000);
  });

  it("keeps a category the user set by hand while the run was on its page", async () => {
    await setSetting("classification_mode", "local-only");
    await seedInbox(
      numberedThreads(3, (i) => ({ messages: [{ id: `m${i}`, from: "noreply@service.example", date: 1_700_000_000_000 + i * 1000, subject: `Receipt ${i}` }] })),
    );
    const result = await reclassifyInboxThreads(ACC, {
      onProgress: ({ done }) => {
        // t000 is last in the page the run has read already.
        if (done === 1) void setThreadCategory(ACC, "t000", "Social", true);
      },
    });
    expect(result.scanned).toBe(3);
    expect(await categories()).toEqual({ t002: "Updates", t001: "Updates", t000: "Social" });
  });

  it("stops before the next thread once its signal fired", async () => {
    await setSetting("classification_mode", "local-only");
    await seedInbox(numberedThreads(5));
    const controller = new AbortController();
    const result = await reclassifyInboxThreads(ACC, {
      signal: controller.signal,
      onProgress: ({ done }) => {
        if (done === 2) controller.abort();
      },
    });
    expect(result.scanned).toBe(2);
  });
});

describe("the reclassification job", () => {
  it("sends one dariv-sync-done when a run finished and keeps its result for a later listener", async () => {
    await seedInbox(numberedThreads(3));
    await setSetting("classification_mode", "local-only");
    const syncs = vi.fn();
    window.addEventListener("dariv-sync-done", syncs);
    const kinds: string[] = [];
    const off = subscribeReclassifyJob((s) => kinds.push(s.kind));
    const run = startReclassifyJob(ACC);
    expect(() => startReclassifyJob("other")).toThrow(`Reclassify already running for another account (${ACC}).`);
    await run;
    off();
    window.removeEventListener("dariv-sync-done", syncs);
    expect(syncs).toHaveBeenCalledTimes(1);
    expect(kinds[0]).toBe("idle");
    expect(kinds.at(-1)).toBe("done");
    expect(getReclassifyJobState()).toMatchObject({ kind: "done", accountId: ACC, scanned: 3, llmMoved: 0, byCategory: { Primary: 3 } });
  });

  it("ends an AI-only run without a model in error with the Swedish text, and sends no sync event", async () => {
    await seedInbox(numberedThreads(1));
    await setSetting("ai_enabled", "false");
    const syncs = vi.fn();
    window.addEventListener("dariv-sync-done", syncs);
    await startReclassifyJob(ACC, { aiOnly: true });
    window.removeEventListener("dariv-sync-done", syncs);
    expect(getReclassifyJobState()).toEqual({ kind: "error", accountId: ACC, message: AI_ONLY_NEEDS_PROVIDER });
    expect(syncs).not.toHaveBeenCalled();
  });
});
