/**
 * The user's own provider keys: saving one encrypted and testing one against its provider with the
 * provider's default model. Some services' error texts echo the key they were sent, so every text
 * shown or logged from here has key-shaped strings blanked out.
 */
import { setSecureSetting } from "../../core/settings/settings";
import type { AiKeyProviderName } from "./aiTypes";
import { apiKeySettingKeys, defaultModels } from "./modelTables";
import { clearProviderClients, createClient } from "./registry";

const KEY_SHAPES = /\b(?:sk-[A-Za-z0-9_-]{6,}|AIza[A-Za-z0-9_-]{10,}|ghp_[A-Za-z0-9]{10,}|github_pat_[A-Za-z0-9_]{10,})/g;

/** The text with every provider-key-shaped string replaced by "[key]". */
export const redactKeys = (text: string): string => text.replace(KEY_SHAPES, "[key]");

const failureOf = (e: unknown): string => redactKeys(e instanceof Error ? e.message : String(e));

/** Stores the trimmed key encrypted and drops the held clients; an empty key stores nothing. */
export async function storeProviderKey(provider: AiKeyProviderName, key: string): Promise<boolean> {
  const trimmed = key.trim();
  if (trimmed === "") return false;
  await setSecureSetting(apiKeySettingKeys[provider], trimmed);
  clearProviderClients();
  return true;
}

/** Logs a failed save without the key the failure may quote. */
export function logKeyFailure(prefix: string, e: unknown): void {
  console.warn(prefix, failureOf(e));
}

export type KeyTestOutcome = { kind: "ok" } | { kind: "rejected" } | { kind: "failed"; message: string };

/**
 * One tiny request with the key and the provider's default model (whatever model the user chose
 * for it elsewhere): accepted, refused, or no answer with the reason.
 */
export async function testProviderKeyConnection(provider: AiKeyProviderName, key: string): Promise<KeyTestOutcome> {
  try {
    const ok = await createClient(provider, key.trim(), defaultModels[provider]).testConnection();
    return ok ? { kind: "ok" } : { kind: "rejected" };
  } catch (e) {
    return { kind: "failed", message: failureOf(e) };
  }
}
