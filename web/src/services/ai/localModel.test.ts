/**
 * The AI layer against a real model engine: the local model server (llama.cpp on a tiny model of
 * nonsense) reached as the user's local server through `dariv-hostd`'s fetch, and as the cloud's
 * proxy through the page's. Its text means nothing, so the cases check shapes, limits, what is
 * stored, and that schema-bound answers parse.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb, resetDbForTests } from "../../core/db/database";
import { resetCryptoForTests } from "../../core/settings/crypto";
import { setSetting } from "../../core/settings/settings";
import { setBridgeForTests } from "../../host";
import { migratedHostd, type DbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { startLocalModelServer, type LocalModelServer } from "../../testing/localModelServer";
import { getAiCache } from "./aiCache";
import { testConnection } from "./assistants";
import { useModelServicePeer } from "../../testing/modelServicePeers";
import type { AiProvider } from "./aiTypes";
import { createBuiltinProvider, createOllamaProvider } from "./providers";
import { clearProviderClients, runAiCompletion } from "./registry";
import { summarizeThreadById } from "./summarize";

// One engine and one host for the whole file; each answers in well under a second, but a loaded
// machine may stretch that.
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const hostd = hostdPath();
let server: LocalModelServer | null = null;
let unavailable: string | null = null;
let host: DbPeer | undefined;

beforeAll(async () => {
  // A summary asks for up to 1024 tokens; the engine's nonsense never ends by itself.
  const started = await startLocalModelServer({ predictCap: 64 });
  if ("unavailable" in started) {
    unavailable = started.unavailable;
    process.stderr.write(`[localModel.test] the model engine cannot load here, its cases are skipped: ${unavailable}\n`);
  } else server = started;
  if (hostd) host = await migratedHostd(hostd);
});
afterAll(async () => {
  await server?.stop();
  await host?.close();
});

beforeEach(() => {
  if (host) setBridgeForTests(host.bridge);
  resetDbForTests();
  resetCryptoForTests();
  clearProviderClients();
});

const A = "acc-local";
const CATEGORY_SCHEMA = {
  type: "object",
  properties: { category: { enum: ["Primary", "Updates", "Promotions", "Social"] } },
  required: ["category"],
  additionalProperties: false,
};

/** The cases that need the engine skip, with the reason printed above, where it cannot load. */
const needsEngine = (ctx: { skip: () => void }) => {
  if (unavailable !== null) ctx.skip();
};

describe.skipIf(!hostd)("a local server's requests go through dariv-hostd's fetch", () => {
  const peer = useModelServicePeer();

  it.each([
    ["a completion", (p: AiProvider) => p.complete({ systemPrompt: "S", userContent: "U" }),
      { model: "llama-x", max_tokens: 1024, messages: [{ role: "system", content: "S" }, { role: "user", content: "U" }] }],
    ["a completion with a limit", (p: AiProvider) => p.complete({ systemPrompt: "S", userContent: "U", maxTokens: 7, task: "categorize" }),
      { model: "llama-x", max_tokens: 7, messages: [{ role: "system", content: "S" }, { role: "user", content: "U" }] }],
    ["the test call", (p: AiProvider) => p.testConnection(), { model: "llama-x", max_tokens: 10, messages: [{ role: "user", content: "Say hi" }] }],
  ])("%s", async (_name, call, body) => {
    const before = host?.bridge.calls.length ?? 0;
    await call(createOllamaProvider(`${peer().origin}///`, "llama-x"));
    const [sent, ...more] = peer().requests;
    expect(more).toEqual([]);
    expect(sent?.path).toBe("/v1/chat/completions");
    expect(sent?.headers.authorization).toBe("Bearer ollama");
    expect(sent?.body).toStrictEqual(body);
    const fetches = (host?.bridge.calls ?? []).slice(before).filter((c) => c.name === "plugin:http|fetch");
    expect(fetches.map((c) => (c.args as { url: string }).url)).toEqual([`${peer().origin}/v1/chat/completions`]);
  });
});

describe.skipIf(!hostd)("the local model server as the user's local server, through dariv-hostd", () => {
  beforeEach(needsEngine);

  it("answers the connection test and summarises a stored thread", async () => {
    const origin = (server as LocalModelServer).origin;
    const db = await getDb();
    await db.execute("DELETE FROM settings WHERE key IN ('ai_provider', 'ollama_server_url', 'ollama_model')");
    await db.execute("DELETE FROM ai_cache");
    await db.execute("INSERT OR IGNORE INTO accounts (id, email) VALUES ($1, $2)", [A, "me@own.se"]);
    await db.execute("INSERT OR IGNORE INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ('t-local', $1, 'Lunch', 1000, 2)", [A]);
    for (const [id, body] of [["m-1", "Shall we meet at noon?"], ["m-2", "Yes, see you there."]]) {
      await db.execute(
        "INSERT OR IGNORE INTO messages (id, account_id, thread_id, subject, from_address, date, body_text) VALUES ($1, $2, 't-local', 'Lunch', 'ann@x.se', 1000, $3)",
        [id, A, body],
      );
    }
    await setSetting("ai_provider", "ollama");
    await setSetting("ollama_server_url", `${origin}//`);
    await setSetting("ollama_model", "tiny");
    const fetchesBefore = host?.bridge.calls.filter((c) => c.name === "plugin:http|fetch").length ?? 0;

    await expect(testConnection()).resolves.toBe(true);
    const summary = await summarizeThreadById("t-local", A);
    expect(typeof summary).toBe("string");
    expect(await getAiCache(A, "t-local", "summary_v4_body")).toBe(summary);
    const fetches = host?.bridge.calls.filter((c) => c.name === "plugin:http|fetch") ?? [];
    expect(fetches.slice(fetchesBefore).map((c) => (c.args as { url: string }).url)).toEqual([
      `${origin}/v1/chat/completions`,
      `${origin}/v1/chat/completions`,
    ]);
  });
});

describe("the local model server as the cloud's proxy", () => {
  beforeEach(needsEngine);
  beforeEach(() => {
    if (server) vi.stubEnv("VITE_CLOUD_ORIGIN", server.origin);
    return () => vi.unstubAllEnvs();
  });

  it("a categorisation with a schema answers JSON that holds to it", async () => {
    // The file shares one database: the case before may have chosen the local server.
    await setSetting("ai_provider", "builtin");
    const answer = await runAiCompletion("Sort the mail.", "Subject: 50% off everything", "categorize", { name: "category", schema: CATEGORY_SCHEMA });
    const parsed = JSON.parse(answer) as Record<string, unknown>;
    expect(Object.keys(parsed)).toEqual(["category"]);
    expect(CATEGORY_SCHEMA.properties.category.enum).toContain(parsed.category);
  });

  it("a limit of four tokens is a cut answer with the engine's own counts", async () => {
    const call = createBuiltinProvider().complete({ systemPrompt: "Talk.", userContent: "Tell me a long story.", maxTokens: 4 });
    await expect(call).rejects.toMatchObject({
      code: "TRUNCATED",
      message: expect.stringMatching(/^Modellen kapade svaret pga max_completion_tokens \(prompt=[1-9]\d* completion=4\)\. Innehåll: \d+ tecken\.$/),
    });
  });
});
