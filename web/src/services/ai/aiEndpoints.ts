/**
 * Where the language-model services live and the built-in proxy's shared key. All are build
 * settings, so a build can point every back end elsewhere; the defaults are the services' public
 * endpoints, the ones the host's content-security policy admits. Read at each call, so a test that
 * stubs the environment reaches providers built before it.
 */
import { cloudOrigin } from "../cloud/cloudConfig";

declare global {
  interface ImportMetaEnv {
    readonly VITE_ANTHROPIC_ORIGIN?: string;
    /** The OpenAI API base, with its "/v1". */
    readonly VITE_OPENAI_API_BASE?: string;
    readonly VITE_GEMINI_ORIGIN?: string;
    /** GitHub Models' inference base, with its "/inference". */
    readonly VITE_GITHUB_MODELS_BASE?: string;
    /** The key every installation sends to the cloud's AI proxy; it names the client, not a user. */
    readonly VITE_BUILTIN_AI_KEY?: string;
  }
}

const setting = (value: string | undefined, fallback: string): string => {
  const trimmed = (value ?? "").trim();
  return (trimmed === "" ? fallback : trimmed).replace(/\/+$/, "");
};

export const anthropicOrigin = (): string => setting(import.meta.env.VITE_ANTHROPIC_ORIGIN, "https://api.anthropic.com");
export const openAiApiBase = (): string => setting(import.meta.env.VITE_OPENAI_API_BASE, "https://api.openai.com/v1");
export const geminiOrigin = (): string => setting(import.meta.env.VITE_GEMINI_ORIGIN, "https://generativelanguage.googleapis.com");
export const githubModelsBase = (): string =>
  setting(import.meta.env.VITE_GITHUB_MODELS_BASE, "https://models.github.ai/inference");

/** The built-in proxy's chat base, or null in a build without a cloud origin. */
export function builtinApiBase(): string | null {
  const origin = cloudOrigin();
  return origin === "" ? null : `${origin}/api/ai/openai/v1`;
}

/** The proxy's key as the build sets it (the build configuration holds its default). */
export const builtinApiKey = (): string => (import.meta.env.VITE_BUILTIN_AI_KEY ?? "").trim();
