import { describe, expect, it } from "vitest";
import { getDb } from "../../core/db/database";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import {
  backfillEmbeddings,
  buildEmbeddingText,
  embedMessageBatch,
  embedNewMessages,
  embedQuery,
  getEmbeddingCoverage,
  getMessagesNeedingEmbedding,
  indexAccountEmbeddings,
  isEmbeddingEnabled,
  messageEmbeddingsRetriever,
  semanticSearch,
} from "./messageEmbeddings";

useSqliteHost({ migrated: true });
captureConsole();

describe("the embedding text", () => {
  it.each<[string, Parameters<typeof buildEmbeddingText>, string]>([
    ["everything", ["Lunch", "Noon at the pub", "Body", "Ann", "ann@x.se"], "From: Ann ann@x.se\n\nSubject: Lunch\n\nNoon at the pub\n\nBody"],
    ["only an address", [null, null, null, null, "ann@x.se"], "From: ann@x.se"],
    ["a snippet that repeats the subject", [" Lunch ", "Lunch  ", "b", "Ann", null], "From: Ann\n\nSubject:  Lunch \n\nb"],
    ["nothing", [null, "", undefined, "", null], ""],
  ])("%s", (_name, args, text) => {
    expect(buildEmbeddingText(...args)).toBe(text);
  });
});

describe("switched off", () => {
  it("answers empty or zero everywhere and writes nothing", async () => {
    expect(isEmbeddingEnabled()).toBe(false);
    expect(await getEmbeddingCoverage("acc")).toEqual({ accountId: "acc", totalMessages: 0, embeddedMessages: 0, modelId: "disabled" });
    expect(await getMessagesNeedingEmbedding("acc", 128)).toEqual([]);
    expect(await embedMessageBatch([{ accountId: "acc", messageId: "m", text: "t" }])).toEqual({ embedded: 0, skippedUnchanged: 0, elapsedMs: 0 });
    expect(await embedQuery("q")).toEqual([]);
    expect(await semanticSearch("q", "acc")).toEqual([]);
    expect(await messageEmbeddingsRetriever.semanticSearchMessages("q", "acc", 5, [])).toEqual([]);
    await expect(embedNewMessages("acc", ["m"])).resolves.toBeUndefined();
    expect(await (await getDb()).select("SELECT * FROM message_embeddings")).toEqual([]);
  });

  it.each([
    ["a back-fill", undefined],
    ["a back-fill with an aborted signal", AbortSignal.abort()],
  ])("%s reports progress once and returns zero counts", async (_name, signal) => {
    const progress: Array<[number, number]> = [];
    const result = await backfillEmbeddings("acc", { batchSize: 128, signal, onProgress: (done, total) => progress.push([done, total]) });
    expect(result).toMatchObject({ embedded: 0, skippedUnchanged: 0, totalBatches: 0 });
    expect(Number.isInteger(result.elapsedMs)).toBe(true);
    expect(progress).toEqual([[0, 0]]);
    expect(indexAccountEmbeddings).toBe(backfillEmbeddings);
  });
});
