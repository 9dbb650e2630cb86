/**
 * PLACEHOLDER for the AI layer as the earlier composer and the inline reply call it. Until the real
 * layer is wired in here, AI is reported unavailable and every feature refuses; the callers then
 * say so and keep the message. The names and arguments are the real layer's, so switching over
 * changes only this module.
 */
import type { DbMessage } from "../../core/data/messages";

export type TransformMode = "improve" | "shorten" | "formalize";
export type AutoDraftMode = "reply" | "replyAll";

export interface ReplySelf {
  email: string;
  relationship?: string;
}

const refused = (name: string) => Promise.reject(new Error(`AI is not available: ${name}`));

export async function isAiAvailable(): Promise<boolean> {
  return false;
}

export function composeFromPrompt(_instructions: string): Promise<string> {
  return refused("composeFromPrompt");
}

export function generateReply(_formatted: string[], _instructions?: string, _self?: ReplySelf): Promise<string> {
  return refused("generateReply");
}

export function transformText(_html: string, _mode: TransformMode): Promise<string> {
  return refused("transformText");
}

export async function isAutoDraftEnabled(): Promise<boolean> {
  return false;
}

export function generateAutoDraft(_threadId: string, _accountId: string, _messages: DbMessage[], _mode: AutoDraftMode): Promise<string> {
  return refused("generateAutoDraft");
}

export function regenerateAutoDraft(_threadId: string, _accountId: string, _messages: DbMessage[], _mode: AutoDraftMode): Promise<string> {
  return refused("regenerateAutoDraft");
}
