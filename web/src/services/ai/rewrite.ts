/**
 * Editing a draft with the model: improving, shortening, a change of tone, proofreading. The body
 * goes as it is (HTML) and the answer comes back as it is; the composers decide whether to use it.
 */
import {
  directPrompt,
  formalPrompt,
  friendlierPrompt,
  improvePrompt,
  longerPrompt,
  proofreadPrompt,
  sameLanguageSuffix,
  shortenPrompt,
  shorterPrompt,
} from "./prompts";
import { runAiCompletion } from "./registry";

/** The tones `retone` rewrites a body into. */
export type RetoneMode = "casual" | "formal" | "shorter" | "longer" | "direct";

export type TransformMode = "improve" | "shorten" | "formalize";

const TRANSFORM_PROMPTS: Record<TransformMode, string> = {
  improve: improvePrompt,
  shorten: shortenPrompt,
  formalize: formalPrompt,
};

const RETONE_PROMPTS: Record<RetoneMode, string> = {
  formal: formalPrompt,
  casual: friendlierPrompt,
  shorter: shorterPrompt,
  longer: longerPrompt,
  direct: directPrompt,
};

export async function transformText(html: string, mode: TransformMode): Promise<string> {
  return runAiCompletion(TRANSFORM_PROMPTS[mode] + sameLanguageSuffix, html);
}

/** The body (HTML) rewritten in the tone `mode` names. */
export async function retone(html: string, mode: RetoneMode): Promise<string> {
  return runAiCompletion(RETONE_PROMPTS[mode] + sameLanguageSuffix, html);
}

/** The body (HTML) with its typing and spelling mistakes fixed. */
export async function proofreadText(html: string): Promise<string> {
  return runAiCompletion(proofreadPrompt, html);
}
