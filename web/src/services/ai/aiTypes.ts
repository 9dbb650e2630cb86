/** The six back ends, by the value the `ai_provider` setting holds. */
export type AiProviderName = "builtin" | "claude" | "openai" | "gemini" | "ollama" | "copilot";

/** The keyed back ends: each needs the user's own key from the encrypted settings. */
export type AiKeyProviderName = "claude" | "openai" | "gemini" | "copilot";

export type AiTask = "categorize" | "generate";

/** A structured-output request: only the built-in provider sends it. */
export interface AiJsonSchema {
  name: string;
  /** True when not given. */
  strict?: boolean;
  schema: Record<string, unknown>;
}

/** One completion: a single system text and a single user text, no history, no streaming. */
export interface AiRequest {
  systemPrompt: string;
  userContent: string;
  /** The output limit; each back end has its own default (Gemini sends none). */
  maxTokens?: number;
  /** Chooses model, default limit and temperature of the built-in provider; "generate" when absent. */
  task?: AiTask;
  jsonSchema?: AiJsonSchema;
}

export interface AiProvider {
  /** The answer text, empty when the service answered with none. */
  complete(request: AiRequest): Promise<string>;
  /** True when a tiny request succeeds, false when the service refuses it; throws when none answers. */
  testConnection(): Promise<boolean>;
}
