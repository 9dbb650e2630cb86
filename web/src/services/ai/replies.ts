/**
 * Reply drafting through the language model. The AI layer comes later; until then there is no
 * context to build and every draft request fails as "not configured", which the composers show
 * as their hint to choose a provider.
 */
import { AiError } from "./aiError";

interface ContextPerson {
  email: string;
  name?: string | null;
}

/** What a reply's context reads of each message of the conversation. */
export interface ReplyContextMessage {
  from: ContextPerson;
  to: readonly ContextPerson[];
  cc?: readonly ContextPerson[];
  date: number;
  bodyHtml: string;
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

export function buildReplyContext(_messages: readonly ReplyContextMessage[], _ownAddress: string | null): ReplyContext {
  return { formatted: [], self: null };
}

export async function generateReply(_formatted: readonly string[], _instructions?: string, _self?: ReplySelf | null): Promise<string> {
  throw new AiError("NOT_CONFIGURED");
}
