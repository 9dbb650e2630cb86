import type { AiKeyProviderName, AiProviderName, AiTask } from "./aiTypes";

export const AI_PROVIDER_NAMES: readonly AiProviderName[] = ["builtin", "claude", "openai", "gemini", "ollama", "copilot"];

/** The model each back end uses when its model setting has no row. */
export const defaultModels: Readonly<Record<AiProviderName, string>> = {
  builtin: "gpt-5.4-mini",
  claude: "claude-haiku-4-5-20251001",
  openai: "gpt-4o-mini",
  gemini: "gemini-flash-latest",
  ollama: "llama3.2",
  copilot: "openai/gpt-4o-mini",
};
export const DEFAULT_AI_MODELS = defaultModels;

export const modelSettingKeys: Readonly<Record<AiKeyProviderName, string>> = {
  claude: "claude_model",
  openai: "openai_model",
  gemini: "gemini_model",
  copilot: "copilot_model",
};

/** Where each keyed back end's key lives in the encrypted settings. */
export const apiKeySettingKeys: Readonly<Record<AiKeyProviderName, string>> = {
  claude: "claude_api_key",
  openai: "openai_api_key",
  gemini: "gemini_api_key",
  copilot: "copilot_api_key",
};

export const builtinTaskModels: Readonly<Record<AiTask, string>> = {
  categorize: "gpt-5.4-mini",
  generate: "gpt-5.4-mini",
};
export const builtinModels = builtinTaskModels;

export const builtinTokenLimits: Readonly<Record<AiTask, number>> = {
  categorize: 4096,
  generate: 2048,
};

export interface ModelOption {
  id: string;
  label: string;
}

/** The models the settings pages offer, in the order shown; a stored id outside them is still used. */
export const providerModelOptions: Readonly<Record<AiKeyProviderName, readonly ModelOption[]>> = {
  claude: [
    { id: "claude-haiku-4-5-20251001", label: "Claude Haiku 4.5" },
    { id: "claude-sonnet-4-20250514", label: "Claude Sonnet 4" },
    { id: "claude-opus-4-20250514", label: "Claude Opus 4" },
  ],
  openai: [
    { id: "gpt-4o-mini", label: "GPT-4o Mini" },
    { id: "gpt-4o", label: "GPT-4o" },
    { id: "gpt-4.1-nano", label: "GPT-4.1 Nano" },
    { id: "gpt-4.1-mini", label: "GPT-4.1 Mini" },
    { id: "gpt-4.1", label: "GPT-4.1" },
  ],
  gemini: [
    { id: "gemini-flash-lite-latest", label: "Gemini Flash Lite (billigast)" },
    { id: "gemini-flash-latest", label: "Gemini Flash (snabbast)" },
    { id: "gemini-2.5-flash", label: "Gemini 2.5 Flash (stable)" },
    { id: "gemini-2.5-pro", label: "Gemini 2.5 Pro (bäst kvalitet)" },
    { id: "gemini-pro-latest", label: "Gemini Pro (latest alias)" },
  ],
  copilot: [
    { id: "openai/gpt-4o-mini", label: "GPT-4o Mini (Low)" },
    { id: "openai/gpt-4.1-nano", label: "GPT-4.1 Nano (Low)" },
    { id: "openai/gpt-4.1-mini", label: "GPT-4.1 Mini (High)" },
    { id: "openai/gpt-4o", label: "GPT-4o (High)" },
    { id: "openai/gpt-4.1", label: "GPT-4.1 (High)" },
  ],
};
export const modelOptions = providerModelOptions;

/** Where a local model server is looked for when none is stored. */
export const DEFAULT_OLLAMA_URL = "http://localhost:11434";
