/**
 * The window-wide job helper and the search-index job built on it: who hears about a change, which
 * starts are ignored or refused, and that a run's late progress cannot rewrite its end.
 */
import { afterEach, describe, expect, it, vi } from "vitest";
import { held as deferred } from "../../testing/actionTestKit";
import { createAccountJob, createBackgroundJob } from "./backgroundJob";
import { getIndexingJobState, resetIndexingJob, startIndexingJob, subscribeIndexingJob, type Indexer } from "./indexingJob";
import { isEmbeddingEnabled } from "./messageEmbeddings";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a background job", () => {
  it("calls a new listener at once, then after each change, until it unsubscribes", () => {
    const job = createBackgroundJob("demoJob", { kind: "idle" as string });
    const seen: string[] = [];
    const off = job.subscribe((s) => seen.push(s.kind));
    job.set({ kind: "running" });
    off();
    job.set({ kind: "done" });
    expect(seen).toEqual(["idle", "running"]);
  });

  it("logs a throwing listener under the job's name and still calls the others", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const job = createBackgroundJob("demoJob", 0);
    const first: number[] = [];
    const last: number[] = [];
    job.subscribe((n) => first.push(n));
    job.subscribe((n) => {
      if (n > 0) throw new Error("panel gone");
    });
    job.subscribe((n) => last.push(n));
    job.set(1);
    expect(first).toEqual([0, 1]);
    expect(last).toEqual([0, 1]);
    expect(warn).toHaveBeenCalledWith("[demoJob] subscriber threw:", expect.objectContaining({ message: "panel gone" }));
  });
});

describe("an account job", () => {
  const make = () => createAccountJob<{ n: number }>("demoJob", (id) => `busy with (${id}).`);

  it("ignores a start for the running account, refuses another, and refuses a reset while running", async () => {
    const job = make();
    const end = deferred<{ n: number }>();
    const runs: string[] = [];
    const seen: string[] = [];
    job.subscribe((s) => seen.push(s.kind));
    const first = job.start("a", () => {
      runs.push("a");
      return end.promise;
    });
    await job.start("a", () => {
      runs.push("a again");
      return end.promise;
    });
    expect(() => job.start("b", async () => ({ n: 0 }))).toThrow("busy with (a).");
    job.reset();
    expect(job.get()).toMatchObject({ kind: "running", accountId: "a" });
    expect(runs).toEqual(["a"]);
    expect(seen).toEqual(["idle", "running"]);
    end.resolve({ n: 7 });
    await first;
    expect(job.get()).toMatchObject({ kind: "done", accountId: "a", n: 7, finishedAt: expect.any(Number) });
    job.reset();
    expect(job.get()).toEqual({ kind: "idle" });
  });

  it("takes progress only while its run lasts", async () => {
    const job = make();
    let report!: (done: number, total: number) => void;
    await job.start("a", async (control) => {
      report = control.report;
      report(3, 10);
      expect(job.get()).toMatchObject({ kind: "running", done: 3, total: 10 });
      return { n: 1 };
    });
    const ended = job.get();
    report(9, 10);
    expect(job.get()).toBe(ended);
    // Nor does a former run's progress reach the next run of the same account.
    const next = deferred<{ n: number }>();
    const running = job.start("a", () => next.promise);
    report(5, 10);
    expect(job.get()).toMatchObject({ kind: "running", done: 0, total: 0 });
    next.resolve({ n: 2 });
    await running;
  });

  it("ends a failed run in error with the failure's message, or its text", async () => {
    const job = make();
    await job.start("a", () => Promise.reject(new Error("disk full")));
    expect(job.get()).toEqual({ kind: "error", accountId: "a", message: "disk full" });
    await job.start("a", () => Promise.reject("plain text"));
    expect(job.get()).toEqual({ kind: "error", accountId: "a", message: "plain text" });
  });
});

describe("the search-index job", () => {
  it("stays idle while embeddings are off: nothing starts, nothing is indexed", async () => {
    expect(isEmbeddingEnabled()).toBe(false);
    const seen: string[] = [];
    const off = subscribeIndexingJob((s) => seen.push(s.kind));
    await startIndexingJob("acc-1");
    expect(getIndexingJobState()).toEqual({ kind: "idle" });
    expect(seen).toEqual(["idle"]);
    off();
  });

  it("runs the indexer with batches of 128, keeps its counts and refuses a second account", async () => {
    const progress = deferred<void>();
    const end = deferred<{ embedded: number; skippedUnchanged: number; totalBatches: number; elapsedMs: number }>();
    let options: Parameters<Indexer>[1];
    const indexer: Indexer = (_id, o) => {
      options = o;
      o?.onProgress?.(128, 300);
      progress.resolve();
      return end.promise;
    };
    const running = startIndexingJob("acc-1", indexer);
    await progress.promise;
    expect(options?.batchSize).toBe(128);
    // A listener that joins during the run sees it with its counts at once.
    const late: unknown[] = [];
    const off = subscribeIndexingJob((s) => late.push(s));
    expect(late).toEqual([{ kind: "running", accountId: "acc-1", done: 128, total: 300, startedAt: expect.any(Number) }]);
    expect(() => startIndexingJob("acc-2", indexer)).toThrow("Indexing already running for another account (acc-1).");
    end.resolve({ embedded: 250, skippedUnchanged: 50, totalBatches: 3, elapsedMs: 1200 });
    await running;
    options?.onProgress?.(300, 300);
    expect(getIndexingJobState()).toEqual({
      kind: "done",
      accountId: "acc-1",
      embedded: 250,
      skippedUnchanged: 50,
      elapsedMs: 1200,
      finishedAt: expect.any(Number),
    });
    off();
    resetIndexingJob();
    expect(getIndexingJobState()).toEqual({ kind: "idle" });
  });
});
