/**
 * Reply drafts in the user's own style. The style is a short profile per account that the model
 * writes from the user's recent sent mail; drafts are kept per thread and reply mode.
 */
import { getAccount } from "../../core/accounts/accounts";
import { getDb, selectFirstBy } from "../../core/db/database";
import { getRecentSentMessages } from "../../core/data/messages";
import { getSetting } from "../../core/settings/settings";
import { deleteAiCache, getAiCache, setAiCache } from "./aiCache";
import { AiError } from "./aiError";
import { cutKeepingGuard, defuseGuardTags, MESSAGE_SEPARATOR, promptDate, promptSender, threadSubject, type PromptMessage } from "./promptText";
import { autoDraftPrompt, writingStylePrompt } from "./prompts";
import { getActiveProvider, isAiAvailable } from "./registry";

export type AutoDraftMode = "reply" | "replyAll";

const SAMPLE_LIMIT = 1000;
const SAMPLES_LIMIT = 8000;
const DRAFT_INPUT_LIMIT = 6000;
const SENT_SAMPLES = 15;
const MIN_SAMPLES = 3;

const draftCacheType = (mode: AutoDraftMode): string => `auto_draft_${mode}`;

/** The drafts' own model call: like the features' one, but without a not-found case. */
export async function callAiForDrafts(systemPrompt: string, userContent: string): Promise<string> {
  try {
    return await (await getActiveProvider()).complete({ systemPrompt, userContent, task: "generate" });
  } catch (e) {
    if (e instanceof AiError) throw e;
    const text = e instanceof Error ? e.message : String(e);
    if (text.includes("401") || text.includes("authentication")) throw new AiError("AUTH_ERROR", "Invalid API key");
    if (text.includes("429") || text.includes("rate")) throw new AiError("RATE_LIMITED", "Rate limited — please try again shortly");
    throw new AiError("NETWORK_ERROR", text);
  }
}

interface StyleProfileRow {
  id: string;
  account_id: string;
  profile_text: string;
  sample_count: number;
  created_at: number;
  updated_at: number;
}

export async function getStyleProfile(accountId: string): Promise<StyleProfileRow | null> {
  return selectFirstBy<StyleProfileRow>("SELECT * FROM writing_style_profiles WHERE account_id = $1", [accountId]);
}

export async function saveStyleProfile(accountId: string, profileText: string, sampleCount: number): Promise<void> {
  const db = await getDb();
  await db.execute(
    `INSERT INTO writing_style_profiles (id, account_id, profile_text, sample_count) VALUES ($1, $2, $3, $4)
     ON CONFLICT(account_id) DO UPDATE SET profile_text = excluded.profile_text, sample_count = excluded.sample_count, updated_at = unixepoch()`,
    [crypto.randomUUID(), accountId, profileText, sampleCount],
  );
}

export async function deleteStyleProfile(accountId: string): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM writing_style_profiles WHERE account_id = $1", [accountId]);
}

/** The model's profile of the author of `messages`. */
export async function analyzeWritingStyle(messages: readonly PromptMessage[]): Promise<string> {
  const samples = messages
    .map((m) => `--- Sample ---\n${(m.body_text ?? m.snippet ?? "").trim().slice(0, SAMPLE_LIMIT)}`)
    .join("\n\n")
    .slice(0, SAMPLES_LIMIT);
  return callAiForDrafts(writingStylePrompt, samples);
}

/** The account's profile, made on first need from its sent mail; null when profiles are off or there is too little. */
export async function getOrCreateStyleProfile(accountId: string): Promise<string | null> {
  if ((await getSetting("ai_writing_style_enabled")) === "false") return null;
  const stored = await getStyleProfile(accountId);
  if (stored) return stored.profile_text;
  const account = await getAccount(accountId);
  if (!account) return null;
  const sent = await getRecentSentMessages(accountId, account.email, SENT_SAMPLES);
  if (sent.length < MIN_SAMPLES) return null;
  const profile = await analyzeWritingStyle(sent);
  await saveStyleProfile(accountId, profile, sent.length);
  return profile;
}

export async function refreshWritingStyle(accountId: string): Promise<string | null> {
  await deleteStyleProfile(accountId);
  return getOrCreateStyleProfile(accountId);
}

function draftThreadText(messages: readonly PromptMessage[]): string {
  return messages
    .map((m) => `From: ${promptSender(m)}\nDate: ${promptDate(m.date)}\n\n${(m.body_text ?? m.snippet ?? "").trim()}`)
    .join(MESSAGE_SEPARATOR);
}

export async function generateAutoDraft(
  threadId: string,
  accountId: string,
  messages: readonly PromptMessage[],
  mode: AutoDraftMode,
): Promise<string> {
  const cached = await getAiCache(accountId, threadId, draftCacheType(mode));
  if (cached) return cached;
  const profile = await getOrCreateStyleProfile(accountId);
  const thread = defuseGuardTags(`Subject: ${threadSubject(messages)}\n\n${draftThreadText(messages)}`);
  let userContent = `<email_content>${thread}</email_content>`;
  if (profile) userContent += `\n\nUser's writing style:\n${profile}`;
  const draft = await callAiForDrafts(autoDraftPrompt, cutKeepingGuard(userContent, DRAFT_INPUT_LIMIT));
  await setAiCache(accountId, threadId, draftCacheType(mode), draft);
  return draft;
}

export async function regenerateAutoDraft(
  threadId: string,
  accountId: string,
  messages: readonly PromptMessage[],
  mode: AutoDraftMode,
): Promise<string> {
  await deleteAiCache(accountId, threadId, draftCacheType(mode));
  return generateAutoDraft(threadId, accountId, messages, mode);
}

/**
 * Whether drafts are offered: switched on, AI available, and the back end answering a tiny request
 * now. With AI switched off nothing of the thread leaves the machine.
 */
export async function isAutoDraftEnabled(): Promise<boolean> {
  try {
    if ((await getSetting("ai_auto_draft_enabled")) === "false") return false;
    if (!(await isAiAvailable())) return false;
    return await (await getActiveProvider()).testConnection();
  } catch {
    return false;
  }
}
