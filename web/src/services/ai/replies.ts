/**
 * Writing with the model: a reply to a conversation in the user's name, a new mail from
 * instructions, and three quick replies for a thread.
 */
import { getAiCache, setAiCache } from "./aiCache";
import { cutKeepingGuard, defuseGuardTags, formatMessageForAi, MESSAGE_SEPARATOR, type PromptMessage } from "./promptText";
import { composePrompt, replyPrompt, smartRepliesPrompt } from "./prompts";
import { runAiCompletion } from "./registry";

interface ContextPerson {
  email: string;
  name?: string | null;
}

/** What a reply's context reads of each message of the conversation. */
export interface ReplyContextMessage {
  from: ContextPerson;
  to?: readonly ContextPerson[] | null;
  cc?: readonly ContextPerson[] | null;
  /** Milliseconds, or a date text. */
  date: number | string;
  /** Preferred over `preview` whenever present, even when empty. */
  bodyHtml?: string | null;
  preview?: string | null;
}

export interface ReplySelf {
  email: string;
  /** Whether the account is among the To recipients, only in Cc, or neither. */
  relationship: string;
}

export interface ReplyContext {
  /** One text per message, newest first. */
  formatted: string[];
  self: ReplySelf | null;
}

const CONTEXT_BODY_LIMIT = 1500;
const REPLY_INPUT_LIMIT = 4000;
const SMART_REPLY_INPUT_LIMIT = 4000;
const SMART_REPLY_LIMIT = 200;
const SMART_REPLY_FILLER = "Thanks for the update.";
export const SMART_REPLIES_CACHE_TYPE = "smart_replies";

export const RELATIONSHIP_TO = "You are a direct recipient (in To).";
export const RELATIONSHIP_CC =
  "You were only CC'd on this thread, so reply accordingly and do not assume the request was directed at you.";
export const RELATIONSHIP_OTHER = "You are replying on this account's behalf.";

const person = (p: ContextPerson): string => (p.name ? `${p.name} <${p.email}>` : p.email);

function contextDate(date: number | string): string {
  const d = new Date(date);
  return Number.isNaN(d.getTime()) ? "" : d.toISOString().slice(0, 10);
}

function contextBody(m: ReplyContextMessage): string {
  const raw = m.bodyHtml ?? m.preview ?? "";
  return raw.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim().slice(0, CONTEXT_BODY_LIMIT);
}

function formatContextMessage(m: ReplyContextMessage): string {
  let text = `From: ${person(m.from)}`;
  if (m.to?.length) text += `\nTo: ${m.to.map(person).join(", ")}`;
  if (m.cc?.length) text += `\nCc: ${m.cc.map(person).join(", ")}`;
  return `${text}\nDate: ${contextDate(m.date)}\n\n${contextBody(m)}`;
}

function relationship(messages: readonly ReplyContextMessage[], own: string): string {
  const mine = (list: readonly ContextPerson[] | null | undefined) => (list ?? []).some((p) => p.email.toLowerCase() === own);
  if (messages.some((m) => mine(m.to))) return RELATIONSHIP_TO;
  if (messages.some((m) => mine(m.cc))) return RELATIONSHIP_CC;
  return RELATIONSHIP_OTHER;
}

/** The conversation newest first, so that a later cut keeps the newest; no model call. */
export function buildReplyContext(messages: readonly ReplyContextMessage[], ownAddress?: string | null): ReplyContext {
  const formatted = [...messages].reverse().map(formatContextMessage);
  const self = ownAddress ? { email: ownAddress, relationship: relationship(messages, ownAddress.toLowerCase()) } : null;
  return { formatted, self };
}

export async function generateReply(formatted: readonly string[], instructions?: string, self?: ReplySelf | null): Promise<string> {
  const joined = defuseGuardTags(formatted.join(MESSAGE_SEPARATOR)).slice(0, REPLY_INPUT_LIMIT);
  let userContent = `<email_content>${joined}</email_content>`;
  if (self) {
    userContent += `\n\nYOU ARE: ${self.email}. ${self.relationship} Write the reply in the first person as this account, replying to the latest sender, and address the other people by their correct names.`;
  }
  if (instructions) userContent += `\n\nInstructions: ${instructions}`;
  return runAiCompletion(replyPrompt, userContent);
}

/** A new mail's body (HTML) written from the user's instructions, sent as they are. */
export async function composeFromPrompt(instructions: string): Promise<string> {
  return runAiCompletion(composePrompt, instructions);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Three reply texts from whatever the model answered: a JSON array, else its lines, else the whole. */
export function parseSmartReplies(answer: string): string[] {
  const start = answer.indexOf("[");
  const end = start < 0 ? -1 : answer.indexOf("]", start);
  let candidates: unknown[];
  if (end < 0) candidates = [answer];
  else {
    const parsed = parseJson(answer.slice(start, end + 1));
    candidates = Array.isArray(parsed)
      ? parsed
      : answer
          .split("\n")
          .map((line) => line.replace(/^\d+\.\s*/, "").trim())
          .filter((line) => line !== "")
          .slice(0, 3);
  }
  const replies = candidates
    .filter((c): c is string => typeof c === "string")
    .map((c) => c.replace(/<[^>]*>/g, "").slice(0, SMART_REPLY_LIMIT));
  while (replies.length < 3) replies.push(SMART_REPLY_FILLER);
  return replies.slice(0, 3);
}

export async function generateSmartReplies(threadId: string, accountId: string, messages: readonly PromptMessage[]): Promise<string[]> {
  const cached = await getAiCache(accountId, threadId, SMART_REPLIES_CACHE_TYPE);
  if (cached) {
    const parsed = parseJson(cached);
    if (parsed !== undefined) return parsed as string[];
  }
  const joined = cutKeepingGuard(messages.map(formatMessageForAi).join(MESSAGE_SEPARATOR), SMART_REPLY_INPUT_LIMIT);
  const answer = await runAiCompletion(smartRepliesPrompt, `<email_content>${joined}</email_content>`);
  const replies = parseSmartReplies(answer);
  await setAiCache(accountId, threadId, SMART_REPLIES_CACHE_TYPE, JSON.stringify(replies));
  return replies;
}
