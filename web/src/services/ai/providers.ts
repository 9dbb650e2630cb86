/**
 * The six back ends behind `AiProvider`. Requests are made directly, with the fields the services'
 * client libraries would send, and fail in those libraries' text forms (see `serviceWire.ts`).
 * Each keyed adapter keeps one client per key, so testing a key in the settings and then using it
 * builds the client once.
 */
import { fetch as hostFetch } from "../../host/http";
import { AiError } from "./aiError";
import { anthropicOrigin, builtinApiBase, builtinApiKey, geminiOrigin, githubModelsBase, openAiApiBase } from "./aiEndpoints";
import type { AiJsonSchema, AiProvider, AiRequest, AiTask } from "./aiTypes";
import { builtinTaskModels, builtinTokenLimits } from "./modelTables";
import { LIBRARY_TIMEOUT_MS, pageFetch, postJson, ServiceCallError, type Fetcher } from "./serviceWire";

const DEFAULT_MAX_TOKENS = 1024;
const TEST_PROMPT = "Say hi";
const TEST_MAX_TOKENS = 10;

export interface ClientCache<T> {
  /** The held client when it was built for `key`, else a new one, held instead. */
  getClient(key: string): T;
  clear(): void;
}

export function createClientCache<T>(build: (key: string) => T): ClientCache<T> {
  let held: { key: string; client: T } | null = null;
  return {
    getClient(key) {
      if (held?.key !== key) held = { key, client: build(key) };
      return held.client;
    },
    clear() {
      held = null;
    },
  };
}

/** What an adapter's client holds: where its requests go and what authorises them. */
interface ServiceClient {
  fetcher: Fetcher;
  headers: () => Record<string, string>;
  base: () => string | null;
}

/**
 * True when the tiny request went through, false when the service answered with a refusal. A
 * failure without an answer (no connection, a time-out) is thrown with its text: the key may be
 * fine, and the settings show why nothing answered rather than calling the key rejected.
 */
async function answersTrue(call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call();
    return true;
  } catch (e) {
    if (e instanceof ServiceCallError && e.status === undefined) throw e;
    return false;
  }
}

// ---- OpenAI-compatible chat completions (OpenAI, GitHub Models, local servers, the cloud proxy)

interface ChatAnswer {
  choices?: Array<{ message?: { content?: unknown }; finish_reason?: unknown }>;
  usage?: { prompt_tokens?: unknown; completion_tokens?: unknown };
}

type ChatMessage = { role: "system" | "user"; content: string };

function chatMessages(systemPrompt: string | null, userContent: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  if (systemPrompt !== null) messages.push({ role: "system", content: systemPrompt });
  messages.push({ role: "user", content: userContent });
  return messages;
}

async function postChat(client: ServiceClient, body: Record<string, unknown>): Promise<ChatAnswer> {
  const base = client.base();
  if (base === null) throw new AiError("NOT_CONFIGURED", "The built-in AI needs the cloud service, which this build has none of");
  return (await postJson(client.fetcher, `${base}/chat/completions`, client.headers(), body, {
    form: "openai",
    timeoutMs: LIBRARY_TIMEOUT_MS,
  })) as ChatAnswer;
}

const chatText = (answer: ChatAnswer): string => {
  const content = answer.choices?.[0]?.message?.content;
  return typeof content === "string" ? content : "";
};

function chatProvider(client: () => ServiceClient, model: string): AiProvider {
  return {
    async complete(request) {
      const answer = await postChat(client(), {
        model,
        max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
        messages: chatMessages(request.systemPrompt, request.userContent),
      });
      return chatText(answer);
    },
    testConnection: () =>
      answersTrue(() => postChat(client(), { model, max_tokens: TEST_MAX_TOKENS, messages: chatMessages(null, TEST_PROMPT) })),
  };
}

const bearer = (key: string) => () => ({ authorization: `Bearer ${key}` });

const openAiClients = createClientCache<ServiceClient>((key) => ({ fetcher: pageFetch, headers: bearer(key), base: openAiApiBase }));
const copilotClients = createClientCache<ServiceClient>((key) => ({
  fetcher: pageFetch,
  headers: () => ({ authorization: `Bearer ${key}`, "X-GitHub-Api-Version": "2022-11-28" }),
  base: githubModelsBase,
}));

/** A local server needs no key, but OpenAI-compatible servers expect the header to be there. */
export const OLLAMA_PLACEHOLDER_KEY = "ollama";

/** The host's fetch: a local server is reached without the page's cross-origin limits. */
const hostFetcher: Fetcher = (url, init) => hostFetch(url, { ...init, timeout: LIBRARY_TIMEOUT_MS });

/** The local server's chat base: the URL without trailing slashes, then "/v1". */
export const ollamaBaseUrl = (serverUrl: string): string => `${serverUrl.replace(/\/+$/, "")}/v1`;

// Keyed by server and model together; the key is JSON, so a "|" in either cannot blur the two.
const ollamaClients = createClientCache<ServiceClient>((key) => {
  const [serverUrl] = JSON.parse(key) as [string, string];
  const base = ollamaBaseUrl(serverUrl);
  return { fetcher: hostFetcher, headers: bearer(OLLAMA_PLACEHOLDER_KEY), base: () => base };
});

export function createOpenAiProvider(apiKey: string, model: string): AiProvider {
  return chatProvider(() => openAiClients.getClient(apiKey), model);
}

export function createCopilotProvider(token: string, model: string): AiProvider {
  return chatProvider(() => copilotClients.getClient(token), model);
}

export function createOllamaProvider(serverUrl: string, model: string): AiProvider {
  return chatProvider(() => ollamaClients.getClient(JSON.stringify([serverUrl, model])), model);
}

// ---- Anthropic Messages API

interface ClaudeAnswer {
  content?: Array<{ type?: unknown; text?: unknown }>;
}

const claudeClients = createClientCache<ServiceClient>((key) => ({
  fetcher: pageFetch,
  headers: () => ({
    "x-api-key": key,
    "anthropic-version": "2023-06-01",
    // The calls come from a page, which the service admits only when asked for explicitly.
    "anthropic-dangerous-direct-browser-access": "true",
  }),
  base: anthropicOrigin,
}));

async function postClaude(apiKey: string, body: Record<string, unknown>): Promise<ClaudeAnswer> {
  const client = claudeClients.getClient(apiKey);
  return (await postJson(client.fetcher, `${client.base()}/v1/messages`, client.headers(), body, {
    form: "openai",
    timeoutMs: LIBRARY_TIMEOUT_MS,
  })) as ClaudeAnswer;
}

export function createClaudeProvider(apiKey: string, model: string): AiProvider {
  return {
    async complete(request) {
      const answer = await postClaude(apiKey, {
        model,
        max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
        system: request.systemPrompt,
        messages: [{ role: "user", content: request.userContent }],
      });
      const block = answer.content?.find((b) => b.type === "text");
      return typeof block?.text === "string" ? block.text : "";
    },
    testConnection: () =>
      answersTrue(() => postClaude(apiKey, { model, max_tokens: TEST_MAX_TOKENS, messages: [{ role: "user", content: TEST_PROMPT }] })),
  };
}

// ---- Google generative language

interface GeminiAnswer {
  candidates?: Array<{ finishReason?: unknown; content?: { parts?: Array<{ text?: unknown }> } }>;
  promptFeedback?: { blockReason?: unknown };
}

const BLOCKING_FINISH = new Set(["SAFETY", "RECITATION", "LANGUAGE"]);

const geminiClients = createClientCache<ServiceClient>((key) => ({
  fetcher: pageFetch,
  headers: () => ({ "x-goog-api-key": key }),
  base: geminiOrigin,
}));

async function postGemini(apiKey: string, model: string, systemPrompt: string | null, userContent: string): Promise<GeminiAnswer> {
  const client = geminiClients.getClient(apiKey);
  const url = `${client.base()}/v1beta/models/${encodeURIComponent(model)}:generateContent`;
  const body: Record<string, unknown> = { contents: [{ role: "user", parts: [{ text: userContent }] }] };
  if (systemPrompt !== null) body.systemInstruction = { role: "system", parts: [{ text: systemPrompt }] };
  body.generationConfig = {};
  body.safetySettings = [];
  return (await postJson(client.fetcher, url, client.headers(), body, { form: "google" })) as GeminiAnswer;
}

function geminiText(answer: GeminiAnswer): string {
  const candidate = answer.candidates?.[0];
  if (!candidate) {
    const blocked = answer.promptFeedback?.blockReason;
    if (blocked) throw new ServiceCallError(`Text not available. Response was blocked due to ${String(blocked)}`);
    return "";
  }
  if (typeof candidate.finishReason === "string" && BLOCKING_FINISH.has(candidate.finishReason)) {
    throw new ServiceCallError(`Candidate was blocked due to ${candidate.finishReason}`);
  }
  return (candidate.content?.parts ?? []).map((p) => (typeof p.text === "string" ? p.text : "")).join("");
}

export function createGeminiProvider(apiKey: string, model: string): AiProvider {
  return {
    async complete(request) {
      return geminiText(await postGemini(apiKey, model, request.systemPrompt, request.userContent));
    },
    testConnection: () => answersTrue(() => postGemini(apiKey, model, null, TEST_PROMPT)),
  };
}

// ---- The cloud service's proxy

const RETRY_WAITS_MS = [500, 1500, 3000] as const;

const builtinClients = createClientCache<ServiceClient>(() => ({
  fetcher: pageFetch,
  headers: (): Record<string, string> => {
    const key = builtinApiKey();
    return key === "" ? {} : { authorization: `Bearer ${key}` };
  },
  base: builtinApiBase,
}));

function truncation(answer: ChatAnswer, text: string): AiError {
  const usage = answer.usage;
  const counts = usage ? ` (prompt=${String(usage.prompt_tokens)} completion=${String(usage.completion_tokens)})` : "";
  return new AiError("TRUNCATED", `Modellen kapade svaret pga max_completion_tokens${counts}. Innehåll: ${text.length} tecken.`);
}

function isTransient(e: unknown): boolean {
  const status = (e as { status?: unknown } | null)?.status;
  if (status === 429 || status === 503) return true;
  const message = e instanceof Error ? e.message : String(e);
  return message.includes("429") || message.includes("503");
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function builtinBody(request: AiRequest, task: AiTask, model: string): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model,
    max_completion_tokens: request.maxTokens ?? builtinTokenLimits[task],
  };
  if (task === "categorize") body.temperature = 0;
  body.messages = chatMessages(request.systemPrompt, request.userContent);
  if (request.jsonSchema) body.response_format = { type: "json_schema", json_schema: jsonSchemaField(request.jsonSchema) };
  return body;
}

const jsonSchemaField = (s: AiJsonSchema) => ({ name: s.name, strict: s.strict ?? true, schema: s.schema });

export function createBuiltinProvider(): AiProvider {
  const client = () => builtinClients.getClient("builtin");
  return {
    async complete(request) {
      const task = request.task ?? "generate";
      const model = builtinTaskModels[task];
      const body = builtinBody(request, task, model);
      let lastError: unknown = null;
      for (let attempt = 1; attempt <= RETRY_WAITS_MS.length + 1; attempt++) {
        try {
          const answer = await postChat(client(), body);
          const text = chatText(answer);
          if (answer.choices?.[0]?.finish_reason === "length") throw truncation(answer, text);
          return text;
        } catch (e) {
          lastError = e;
          const delay = RETRY_WAITS_MS[attempt - 1];
          if (!isTransient(e) || delay === undefined) break;
          console.warn(`[builtinOpenAi] transient fel på ${model}, retry ${attempt}/${RETRY_WAITS_MS.length} om ${delay} ms`);
          await wait(delay);
        }
      }
      throw lastError ?? new Error("OpenAI complete failed without an error");
    },
    testConnection: () =>
      answersTrue(() =>
        postChat(client(), { model: builtinTaskModels.generate, max_completion_tokens: TEST_MAX_TOKENS, messages: chatMessages(null, "hi") }),
      ),
  };
}

/** Forgets every adapter's client; the next call builds anew from the settings. */
export function clearAdapterClients(): void {
  for (const cache of [openAiClients, copilotClients, ollamaClients, claudeClients, geminiClients, builtinClients]) cache.clear();
}
