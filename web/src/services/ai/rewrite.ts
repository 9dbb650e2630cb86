/**
 * PLACEHOLDER for rewriting a message body with the language model. No provider can be set up yet,
 * so every call fails the way an unconfigured AI layer does and the composers show their settings
 * hint; the real module replaces this one in place.
 */
import { AiError } from "./aiError";

/** The tones `retone` rewrites a body into. */
export type RetoneMode = "casual" | "formal" | "shorter" | "longer" | "direct";

const notConfigured = (): AiError => new AiError("NOT_CONFIGURED", "NOT_CONFIGURED: no AI provider is set up");

/** The body (HTML) with its typing and spelling mistakes fixed. */
export async function proofreadText(html: string): Promise<string> {
  void html;
  throw notConfigured();
}

/** The body (HTML) rewritten in the tone `mode` names. */
export async function retone(html: string, mode: RetoneMode): Promise<string> {
  void html;
  void mode;
  throw notConfigured();
}
