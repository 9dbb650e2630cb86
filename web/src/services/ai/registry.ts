/**
 * Which back end answers: the `ai_provider` setting picks it, the settings configure it, and one
 * built provider is kept for as long as its configuration (name, key, model, server) stays the
 * same, so a changed key or model is noticed without being told.
 */
import { getSecureSetting, getSetting } from "../../core/settings/settings";
import { cloudOrigin } from "../cloud/cloudConfig";
import { AiError } from "./aiError";
import type { AiJsonSchema, AiKeyProviderName, AiProvider, AiProviderName, AiTask } from "./aiTypes";
import { AI_PROVIDER_NAMES, apiKeySettingKeys, DEFAULT_OLLAMA_URL, defaultModels, modelSettingKeys } from "./modelTables";
import {
  clearAdapterClients,
  createBuiltinProvider,
  createClaudeProvider,
  createCopilotProvider,
  createGeminiProvider,
  createOllamaProvider,
  createOpenAiProvider,
} from "./providers";

export interface AiKeyProvider {
  id: AiKeyProviderName;
  /** Where its key is kept in the encrypted settings. */
  keySetting: string;
  createClient: (apiKey: string, model: string) => AiProvider;
}

/** The own-key back ends in the order the settings list them, each with its factory. */
export const AI_KEY_PROVIDERS: readonly AiKeyProvider[] = [
  { id: "claude", keySetting: apiKeySettingKeys.claude, createClient: createClaudeProvider },
  { id: "openai", keySetting: apiKeySettingKeys.openai, createClient: createOpenAiProvider },
  { id: "gemini", keySetting: apiKeySettingKeys.gemini, createClient: createGeminiProvider },
  { id: "copilot", keySetting: apiKeySettingKeys.copilot, createClient: createCopilotProvider },
];

/** The factory of a keyed back end, for a key the user typed and has not saved yet. */
export function createClient(provider: AiKeyProviderName, apiKey: string, model: string): AiProvider {
  const entry = AI_KEY_PROVIDERS.find((p) => p.id === provider);
  if (!entry) throw new AiError("NOT_CONFIGURED", `Unsupported provider: ${String(provider)}`);
  return entry.createClient(apiKey, model);
}

let active: { name: AiProviderName; key: string; client: AiProvider } | null = null;

export async function getActiveProviderName(): Promise<AiProviderName> {
  const stored = await getSetting("ai_provider");
  return AI_PROVIDER_NAMES.find((name) => name === stored) ?? "builtin";
}

function held(name: AiProviderName, key: string, build: () => AiProvider): AiProvider {
  if (active?.name === name && active.key === key) return active.client;
  const client = build();
  active = { name, key, client };
  return client;
}

export async function getActiveProvider(): Promise<AiProvider> {
  const name = await getActiveProviderName();
  switch (name) {
    case "builtin":
      return held(name, "builtin", createBuiltinProvider);
    case "ollama": {
      // Only a missing row falls back: a stored empty text is the user's and is used as it is.
      const url = (await getSetting("ollama_server_url")) ?? DEFAULT_OLLAMA_URL;
      const model = (await getSetting("ollama_model")) ?? defaultModels.ollama;
      return held(name, `${url}|${model}`, () => createOllamaProvider(url, model));
    }
    default: {
      const apiKey = await getSecureSetting(apiKeySettingKeys[name]);
      if (!apiKey) throw new AiError("NOT_CONFIGURED", `${name} API key not configured`);
      const model = (await getSetting(modelSettingKeys[name])) ?? defaultModels[name];
      return held(name, `${apiKey}|${model}`, () => createClient(name, apiKey, model));
    }
  }
}

/**
 * Whether the built-in back end exists in this build: it is the cloud service's proxy, and a build
 * without a cloud origin sends nothing anywhere.
 */
export function isBuiltinAiAvailable(): boolean {
  return cloudOrigin() !== "";
}
export const isBuiltinAvailable = isBuiltinAiAvailable;

/** Whether AI is switched on and the active back end can be reached; never fails. */
export async function isAiAvailable(): Promise<boolean> {
  try {
    if ((await getSetting("ai_enabled")) === "false") return false;
    const name = await getActiveProviderName();
    if (name === "builtin") return isBuiltinAiAvailable();
    // The default address counts for calls, not here: no local server was chosen.
    if (name === "ollama") return !!(await getSetting("ollama_server_url"));
    return !!(await getSecureSetting(apiKeySettingKeys[name]));
  } catch {
    return false;
  }
}

/** Forgets the held provider and every adapter's client; the settings pages call it after a change. */
export function clearProviderClients(): void {
  active = null;
  clearAdapterClients();
}

const RATE_LIMIT = /\brate[\s-]?limit/i;
const ADDRESS = /\bhttps?:\/\/\S+/gi;

/** A service failure as the `AiError` the views show; an `AiError` passes unchanged. */
export function classifyAiFailure(e: unknown): AiError {
  if (e instanceof AiError) return e;
  const text = e instanceof Error ? e.message : String(e);
  // Some services' failures quote the address they called; its port or model name may hold "401",
  // "404" or "429" whatever the answer was, so the kind is read from the rest of the text.
  const said = text.replace(ADDRESS, "");
  if (said.includes("401") || said.includes("authentication")) return new AiError("AUTH_ERROR", "Invalid API key");
  if (said.includes("404") || said.toLowerCase().includes("not found")) {
    return new AiError("NOT_CONFIGURED", `AI-modellen hittades inte (404). Troligen avvecklad modell-ID. Detaljer: ${text}`);
  }
  if (said.includes("429") || RATE_LIMIT.test(said)) return new AiError("RATE_LIMITED", "Rate limited — please try again shortly");
  return new AiError("NETWORK_ERROR", text);
}

/** The single entry of the features: the active back end's answer, every failure an `AiError`. */
export async function runAiCompletion(
  systemPrompt: string,
  userContent: string,
  task: AiTask = "generate",
  jsonSchema?: AiJsonSchema,
): Promise<string> {
  try {
    const provider = await getActiveProvider();
    return await provider.complete({ systemPrompt, userContent, task, ...(jsonSchema ? { jsonSchema } : {}) });
  } catch (e) {
    throw classifyAiFailure(e);
  }
}
export const callAi = runAiCompletion;
