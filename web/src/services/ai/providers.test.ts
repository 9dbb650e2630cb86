/**
 * The six back ends against the model-service peer: what each sends on the wire, how it reads
 * the answer, and how the registry picks and keeps one from real settings in a real database.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSecureSetting, setSetting } from "../../core/settings/settings";
import * as hostHttp from "../../host/http";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { useModelServicePeer } from "../../testing/modelServicePeers";
import { AiError } from "./aiError";
import type { AiProvider, AiRequest } from "./aiTypes";
import { apiKeySettingKeys, defaultModels, modelSettingKeys, providerModelOptions } from "./modelTables";
import {
  createBuiltinProvider,
  createClaudeProvider,
  createCopilotProvider,
  createGeminiProvider,
  createOpenAiProvider,
} from "./providers";
import {
  AI_KEY_PROVIDERS,
  classifyAiFailure,
  clearProviderClients,
  createClient,
  getActiveProvider,
  getActiveProviderName,
  isAiAvailable,
  runAiCompletion,
} from "./registry";
import { testConnection } from "./assistants";

vi.mock(import("../../host/http"), { spy: true });

useSqliteHost({ migrated: true });
const peer = useModelServicePeer();
const log = captureConsole();
const providerWarnings = () => log.lines.filter((l) => l.startsWith("[builtinOpenAi]"));

beforeEach(() => {
  const origin = peer().origin;
  vi.stubEnv("VITE_ANTHROPIC_ORIGIN", origin);
  vi.stubEnv("VITE_OPENAI_API_BASE", `${origin}/v1`);
  vi.stubEnv("VITE_GEMINI_ORIGIN", origin);
  vi.stubEnv("VITE_GITHUB_MODELS_BASE", `${origin}/inference`);
  vi.stubEnv("VITE_CLOUD_ORIGIN", origin);
  clearProviderClients();
});
afterEach(() => {
  vi.unstubAllEnvs();
});

const SYSTEM = "Be brief.";
const USER = "Hello there";
const request = (over: Partial<AiRequest> = {}): AiRequest => ({ systemPrompt: SYSTEM, userContent: USER, ...over });
const chat = [
  { role: "system", content: SYSTEM },
  { role: "user", content: USER },
];
const schema = { type: "object", properties: { c: { type: "string" } }, required: ["c"], additionalProperties: false };

describe("what each back end sends", () => {
  interface Shape {
    make: () => AiProvider;
    call: (p: AiProvider) => Promise<unknown>;
    path: string;
    body: Record<string, unknown>;
    headers: Record<string, string>;
  }
  const complete = (over: Partial<AiRequest> = {}) => (p: AiProvider) => p.complete(request(over));
  const probe = (p: AiProvider) => p.testConnection();
  const claude = () => createClaudeProvider("sk-ant", "claude-x");
  const openai = () => createOpenAiProvider("sk-oai", "gpt-x");
  const gemini = () => createGeminiProvider("g-key", "gemini-x");
  const copilot = () => createCopilotProvider("ghp-token", "openai/gpt-x");
  const claudeHeaders = { "x-api-key": "sk-ant", "anthropic-version": "2023-06-01" };
  const builtinHeaders = { authorization: "Bearer hvsclqm-kke-rzfii" };
  const cases: Array<[string, Shape]> = [
    ["claude", { make: claude, call: complete(), path: "/v1/messages", headers: claudeHeaders,
      body: { model: "claude-x", max_tokens: 1024, system: SYSTEM, messages: [{ role: "user", content: USER }] } }],
    ["claude with a limit", { make: claude, call: complete({ maxTokens: 50, task: "categorize" }), path: "/v1/messages", headers: claudeHeaders,
      body: { model: "claude-x", max_tokens: 50, system: SYSTEM, messages: [{ role: "user", content: USER }] } }],
    ["claude's test", { make: claude, call: probe, path: "/v1/messages", headers: claudeHeaders,
      body: { model: "claude-x", max_tokens: 10, messages: [{ role: "user", content: "Say hi" }] } }],
    ["openai, task and schema ignored", { make: openai, call: complete({ task: "categorize", jsonSchema: { name: "n", schema } }),
      path: "/v1/chat/completions", headers: { authorization: "Bearer sk-oai" }, body: { model: "gpt-x", max_tokens: 1024, messages: chat } }],
    ["openai's test", { make: openai, call: probe, path: "/v1/chat/completions", headers: { authorization: "Bearer sk-oai" },
      body: { model: "gpt-x", max_tokens: 10, messages: [{ role: "user", content: "Say hi" }] } }],
    ["copilot", { make: copilot, call: complete({ maxTokens: 77 }), path: "/inference/chat/completions",
      headers: { authorization: "Bearer ghp-token", "x-github-api-version": "2022-11-28" }, body: { model: "openai/gpt-x", max_tokens: 77, messages: chat } }],
    ["copilot's test", { make: copilot, call: probe, path: "/inference/chat/completions", headers: { "x-github-api-version": "2022-11-28" },
      body: { model: "openai/gpt-x", max_tokens: 10, messages: [{ role: "user", content: "Say hi" }] } }],
    ["gemini, no limit sent", { make: gemini, call: complete({ maxTokens: 5 }), path: "/v1beta/models/gemini-x:generateContent",
      headers: { "x-goog-api-key": "g-key" },
      body: { contents: [{ role: "user", parts: [{ text: USER }] }], systemInstruction: { role: "system", parts: [{ text: SYSTEM }] },
        generationConfig: {}, safetySettings: [] } }],
    ["gemini's test", { make: gemini, call: probe, path: "/v1beta/models/gemini-x:generateContent", headers: { "x-goog-api-key": "g-key" },
      body: { contents: [{ role: "user", parts: [{ text: "Say hi" }] }], generationConfig: {}, safetySettings: [] } }],
    ["builtin, generate", { make: createBuiltinProvider, call: complete(), path: "/api/ai/openai/v1/chat/completions", headers: builtinHeaders,
      body: { model: "gpt-5.4-mini", max_completion_tokens: 2048, messages: chat } }],
    ["builtin, categorize", { make: createBuiltinProvider, call: complete({ task: "categorize" }), path: "/api/ai/openai/v1/chat/completions",
      headers: builtinHeaders, body: { model: "gpt-5.4-mini", max_completion_tokens: 4096, temperature: 0, messages: chat } }],
    ["builtin with a schema and a limit", { make: createBuiltinProvider, call: complete({ maxTokens: 9, jsonSchema: { name: "verdict", schema } }),
      path: "/api/ai/openai/v1/chat/completions", headers: builtinHeaders,
      body: { model: "gpt-5.4-mini", max_completion_tokens: 9, messages: chat,
        response_format: { type: "json_schema", json_schema: { name: "verdict", strict: true, schema } } } }],
    ["builtin with a loose schema", { make: createBuiltinProvider, call: complete({ task: "categorize", jsonSchema: { name: "v", strict: false, schema } }),
      path: "/api/ai/openai/v1/chat/completions", headers: builtinHeaders,
      body: { model: "gpt-5.4-mini", max_completion_tokens: 4096, temperature: 0, messages: chat,
        response_format: { type: "json_schema", json_schema: { name: "v", strict: false, schema } } } }],
    ["builtin's test", { make: createBuiltinProvider, call: probe, path: "/api/ai/openai/v1/chat/completions", headers: builtinHeaders,
      body: { model: "gpt-5.4-mini", max_completion_tokens: 10, messages: [{ role: "user", content: "hi" }] } }],
  ];

  it.each(cases)("%s", async (_name, shape) => {
    await shape.call(shape.make());
    const [sent, ...more] = peer().requests;
    expect(more).toEqual([]);
    expect(sent?.method).toBe("POST");
    expect(sent?.path).toBe(shape.path);
    expect(sent?.body).toStrictEqual(shape.body);
    expect(sent?.headers).toMatchObject(shape.headers);
  });

  it.each([
    ["a build's own proxy key", "another-key-12345", "Bearer another-key-12345"],
    ["no key in a build that sets none", " ", undefined],
  ])("sends %s", async (_name, key, authorization) => {
    vi.stubEnv("VITE_BUILTIN_AI_KEY", key);
    await createBuiltinProvider().complete(request());
    expect(peer().requests[0]?.headers.authorization).toBe(authorization);
  });
});

describe("how answers are read", () => {
  it.each<[string, () => AiProvider, Parameters<ReturnType<typeof peer>["answer"]>[0], string]>([
    ["a chat answer", () => createOpenAiProvider("k", "m"), { text: "Hej!" }, "Hej!"],
    ["a Claude answer's first text block", () => createClaudeProvider("k", "m"),
      { contentBlocks: [{ type: "tool_use", id: "t" }, { type: "text", text: "second" }, { type: "text", text: "third" }] }, "second"],
    ["a Claude answer without a text block", () => createClaudeProvider("k", "m"), { contentBlocks: [{ type: "tool_use", id: "t" }] }, ""],
    ["Gemini's parts joined", () => createGeminiProvider("k", "m"),
      { googleAnswer: { candidates: [{ content: { parts: [{ text: "a" }, { text: "b" }] }, finishReason: "STOP" }] } }, "ab"],
    ["Gemini without a candidate", () => createGeminiProvider("k", "m"), { googleAnswer: { candidates: [] } }, ""],
  ])("%s", async (_name, make, reply, expected) => {
    peer().answer(reply);
    await expect(make().complete(request())).resolves.toBe(expected);
  });

  it.each([
    ["a candidate stopped for safety", { candidates: [{ content: { parts: [{ text: "x" }] }, finishReason: "SAFETY" }] }],
    ["a blocked prompt", { candidates: [], promptFeedback: { blockReason: "OTHER" } }],
  ])("Gemini fails on %s", async (_name, googleAnswer) => {
    peer().answer({ googleAnswer });
    await expect(createGeminiProvider("k", "m").complete(request())).rejects.toThrow(/blocked due to/);
  });

  it("a test call answers false when the service refuses and true on success", async () => {
    peer().answer({ status: 401, errorMessage: "bad key" });
    await expect(createOpenAiProvider("k", "m").testConnection()).resolves.toBe(false);
    await expect(createOpenAiProvider("k", "m").testConnection()).resolves.toBe(true);
  });
});

describe("the registry", () => {
  type Settings = Record<string, string>;
  interface RegistryCase {
    settings?: Settings;
    secure?: Settings;
    cloud?: boolean;
    name: string;
    available: boolean;
    /** The path of the one request a completion sends, or the failure it gives without one. */
    sends: { path: string; model?: string; bearer?: string } | { fails: [string, string] };
  }
  const cases: Array<[string, RegistryCase]> = [
    ["no ai_provider row: built-in", { name: "builtin", available: true, sends: { path: "/api/ai/openai/v1/chat/completions", model: "gpt-5.4-mini" } }],
    ["an unknown ai_provider: built-in", { settings: { ai_provider: "skynet" }, name: "builtin", available: true,
      sends: { path: "/api/ai/openai/v1/chat/completions" } }],
    ["AI switched off", { settings: { ai_enabled: "false" }, name: "builtin", available: false, sends: { path: "/api/ai/openai/v1/chat/completions" } }],
    ["no cloud origin: no built-in", { cloud: false, name: "builtin", available: false,
      sends: { fails: ["NOT_CONFIGURED", "The built-in AI needs the cloud service, which this build has none of"] } }],
    ["openai without a key", { settings: { ai_provider: "openai" }, name: "openai", available: false,
      sends: { fails: ["NOT_CONFIGURED", "openai API key not configured"] } }],
    ["openai with a key, default model", { settings: { ai_provider: "openai" }, secure: { openai_api_key: "sk-1" }, name: "openai", available: true,
      sends: { path: "/v1/chat/completions", model: "gpt-4o-mini", bearer: "sk-1" } }],
    ["a stored empty model is used unchanged", { settings: { ai_provider: "openai", openai_model: "" }, secure: { openai_api_key: "sk-1" },
      name: "openai", available: true, sends: { path: "/v1/chat/completions", model: "" } }],
    ["a model outside the list is used", { settings: { ai_provider: "copilot", copilot_model: "meta/llama-x" }, secure: { copilot_api_key: "gh" },
      name: "copilot", available: true, sends: { path: "/inference/chat/completions", model: "meta/llama-x", bearer: "gh" } }],
    ["claude with a key", { settings: { ai_provider: "claude" }, secure: { claude_api_key: "sk-ant" }, name: "claude", available: true,
      sends: { path: "/v1/messages", model: "claude-haiku-4-5-20251001" } }],
    ["gemini with a key", { settings: { ai_provider: "gemini" }, secure: { gemini_api_key: "g" }, name: "gemini", available: true,
      sends: { path: "/v1beta/models/gemini-flash-latest:generateContent" } }],
  ];

  async function store(c: RegistryCase): Promise<void> {
    for (const [k, v] of Object.entries(c.settings ?? {})) await setSetting(k, v);
    for (const [k, v] of Object.entries(c.secure ?? {})) await setSecureSetting(k, v);
    if (c.cloud === false) vi.stubEnv("VITE_CLOUD_ORIGIN", "");
  }

  it.each(cases)("%s", async (_name, c) => {
    await store(c);
    expect(await getActiveProviderName()).toBe(c.name);
    expect(await isAiAvailable()).toBe(c.available);
    const outcome = runAiCompletion(SYSTEM, USER);
    if ("fails" in c.sends) {
      await expect(outcome).rejects.toMatchObject({ name: "AiError", code: c.sends.fails[0], message: c.sends.fails[1] });
      expect(peer().requests).toEqual([]);
      return;
    }
    await outcome;
    const [sent, ...more] = peer().requests;
    expect(more).toEqual([]);
    expect(sent?.path).toBe(c.sends.path);
    if (c.sends.model !== undefined) expect(sent?.body.model).toBe(c.sends.model);
    if (c.sends.bearer !== undefined) expect(sent?.headers.authorization).toBe(`Bearer ${c.sends.bearer}`);
  });

  it("ollama without a stored URL is not available, yet a call goes to the local default", async () => {
    await setSetting("ai_provider", "ollama");
    expect(await isAiAvailable()).toBe(false);
    // The stand-in host has no fetch; what matters is where the host was asked to go.
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toMatchObject({ code: "NETWORK_ERROR", message: "Connection error." });
    expect(vi.mocked(hostHttp.fetch)).toHaveBeenCalledWith("http://localhost:11434/v1/chat/completions", expect.anything());
    expect(peer().requests).toEqual([]);
    await setSetting("ollama_server_url", "http://127.0.0.1:9//");
    await setSetting("ollama_model", "tiny");
    expect(await isAiAvailable()).toBe(true);
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toThrow();
    expect(vi.mocked(hostHttp.fetch)).toHaveBeenLastCalledWith("http://127.0.0.1:9/v1/chat/completions", expect.anything());
  });

  it("keeps one provider per configuration and notices a new key or model without being told", async () => {
    await setSetting("ai_provider", "openai");
    await setSecureSetting("openai_api_key", "sk-1");
    const first = await getActiveProvider();
    expect(await getActiveProvider()).toBe(first);
    await setSecureSetting("openai_api_key", "sk-2");
    await runAiCompletion(SYSTEM, USER);
    await setSetting("openai_model", "gpt-4.1");
    await runAiCompletion(SYSTEM, USER);
    expect(peer().requests.map((r) => [r.headers.authorization, r.body.model])).toEqual([
      ["Bearer sk-2", "gpt-4o-mini"],
      ["Bearer sk-2", "gpt-4.1"],
    ]);
    await setSetting("ai_provider", "builtin");
    const builtin = await getActiveProvider();
    expect(builtin).not.toBe(first);
    clearProviderClients();
    expect(await getActiveProvider()).not.toBe(builtin);
  });

  it("the connection test answers false without a key and sends nothing", async () => {
    await setSetting("ai_provider", "claude");
    await expect(testConnection()).resolves.toBe(false);
    await setSecureSetting("claude_api_key", "sk-ant");
    await expect(testConnection()).resolves.toBe(true);
    expect(peer().requests).toHaveLength(1);
  });

  it("offers the four keyed factories and the tables the settings pages read", () => {
    expect(AI_KEY_PROVIDERS.map((p) => [p.id, p.keySetting])).toEqual(Object.entries(apiKeySettingKeys));
    expect(Object.keys(modelSettingKeys)).toEqual(Object.keys(apiKeySettingKeys));
    expect(Object.keys(providerModelOptions)).toEqual(Object.keys(apiKeySettingKeys));
    for (const id of Object.keys(providerModelOptions) as Array<keyof typeof providerModelOptions>) {
      expect(providerModelOptions[id][0]?.id === defaultModels[id] || providerModelOptions[id].some((o) => o.id === defaultModels[id])).toBe(true);
    }
    expect(() => createClient("nope" as "claude", "k", "m")).toThrow("Unsupported provider: nope");
  });
});

describe("the built-in provider's retries and cut answers", () => {
  it("answers after two transient 503s, waiting 500 and 1500 ms", async () => {
    peer().answer({ status: 503 }, { status: 503 }, { text: "third time" });
    await expect(runAiCompletion(SYSTEM, USER)).resolves.toBe("third time");
    expect(peer().requests).toHaveLength(3);
    expect(providerWarnings()).toEqual([
      "[builtinOpenAi] transient fel på gpt-5.4-mini, retry 1/3 om 500 ms",
      "[builtinOpenAi] transient fel på gpt-5.4-mini, retry 2/3 om 1500 ms",
    ]);
  });

  it("does not retry a 401", async () => {
    peer().answer({ status: 401, errorMessage: "Incorrect API key provided" });
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toMatchObject({ code: "AUTH_ERROR", message: "Invalid API key" });
    expect(peer().requests).toHaveLength(1);
    expect(providerWarnings()).toEqual([]);
  });

  it.each([
    ["with usage", { prompt_tokens: 40, completion_tokens: 9 }, "Modellen kapade svaret pga max_completion_tokens (prompt=40 completion=9). Innehåll: 7 tecken."],
    ["without usage", null, "Modellen kapade svaret pga max_completion_tokens. Innehåll: 7 tecken."],
  ])("a cut answer is TRUNCATED %s, never returned", async (_name, usage, message) => {
    peer().answer({ text: "partial", finishReason: "length", usage });
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toMatchObject({ code: "TRUNCATED", message });
    expect(peer().requests).toHaveLength(1);
  });
});

describe("failures as the views see them", () => {
  const GEMINI_AT = (port: number) => `http://127.0.0.1:${port}/v1beta/models/gemini-2.0-flash-0404:generateContent`;
  const NOT_FOUND = "AI-modellen hittades inte (404). Troligen avvecklad modell-ID. Detaljer: ";
  it.each([
    ["401 Unauthorized", "AUTH_ERROR", "Invalid API key"],
    ["authentication failed", "AUTH_ERROR", "Invalid API key"],
    ["404 model gone", "NOT_CONFIGURED", `${NOT_FOUND}404 model gone`],
    ["The model was Not Found", "NOT_CONFIGURED", `${NOT_FOUND}The model was Not Found`],
    ["NOT FOUND", "NOT_CONFIGURED", `${NOT_FOUND}NOT FOUND`],
    ["429 Too Many Requests", "RATE_LIMITED", "Rate limited — please try again shortly"],
    ["You hit the rate limit", "RATE_LIMITED", "Rate limited — please try again shortly"],
    ["Rate-limit reached", "RATE_LIMITED", "Rate limited — please try again shortly"],
    ["ratelimit", "RATE_LIMITED", "Rate limited — please try again shortly"],
    ["an accurate limit", "NETWORK_ERROR", "an accurate limit"],
    ["Connection error.", "NETWORK_ERROR", "Connection error."],
    ["Request timed out.", "NETWORK_ERROR", "Request timed out."],
    // The address a failure quotes does not decide its kind, whatever digits its port or model holds.
    [`Error fetching from ${GEMINI_AT(40_401)}: [429 Too Many Requests] Resource exhausted`, "RATE_LIMITED", "Rate limited — please try again shortly"],
    [`Error fetching from ${GEMINI_AT(54_042)}: [500 Internal Server Error] Overloaded`, "NETWORK_ERROR", `Error fetching from ${GEMINI_AT(54_042)}: [500 Internal Server Error] Overloaded`],
    [`Error fetching from ${GEMINI_AT(1_429)}: [404 Not Found] gone`, "NOT_CONFIGURED", `${NOT_FOUND}Error fetching from ${GEMINI_AT(1_429)}: [404 Not Found] gone`],
  ])("%j", (text, code, message) => {
    expect(classifyAiFailure(new Error(text))).toMatchObject({ name: "AiError", code, message });
  });

  it("passes an AiError unchanged", () => {
    const e = new AiError("TRUNCATED", "cut");
    expect(classifyAiFailure(e)).toBe(e);
  });

  it.each([
    ["openai", { openai_api_key: "k" }, 404, "The model `gpt-x` does not exist", "NOT_CONFIGURED", `${NOT_FOUND}404 The model \`gpt-x\` does not exist`],
    ["gemini", { gemini_api_key: "k" }, 429, "Resource exhausted", "RATE_LIMITED", "Rate limited — please try again shortly"],
    ["claude", { claude_api_key: "k" }, 500, "Overloaded", "NETWORK_ERROR", "500 Overloaded"],
  ])("a %s service failure on the wire", async (provider, secure, status, errorMessage, code, message) => {
    await setSetting("ai_provider", provider);
    for (const [k, v] of Object.entries(secure)) await setSecureSetting(k, v);
    peer().answer({ status, errorMessage });
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toMatchObject({ code, message });
  });

  it("a service that cannot be reached is a connection error", async () => {
    vi.stubEnv("VITE_OPENAI_API_BASE", "http://127.0.0.1:9/v1");
    await setSetting("ai_provider", "openai");
    await setSecureSetting("openai_api_key", "k");
    await expect(runAiCompletion(SYSTEM, USER)).rejects.toMatchObject({ code: "NETWORK_ERROR", message: "Connection error." });
  });
});
