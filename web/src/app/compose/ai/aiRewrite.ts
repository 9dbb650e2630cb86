/**
 * The composers' AI helpers on the text being written: the rewrite modes with the banner texts
 * their undo offer shows, and how a failure reads under its button.
 */
import type { MessageKey } from "../../../locales";
import { isAiNotConfigured } from "../../../services/ai/aiError";
import type { RetoneMode } from "../../../services/ai/rewrite";

export type AiRewriteMode = "autocorrect" | RetoneMode;

export interface AiRewriteModeEntry {
  key: AiRewriteMode;
  labelId: MessageKey;
}

/** The rewrite menu, in its order. */
export const AI_REWRITE_MODES: readonly AiRewriteModeEntry[] = [
  { key: "autocorrect", labelId: "prLxA4" },
  { key: "casual", labelId: "mSDkVK" },
  { key: "formal", labelId: "LBhdr8" },
  { key: "shorter", labelId: "yOG60A" },
  { key: "longer", labelId: "hHBvuH" },
  { key: "direct", labelId: "wHOn0z" },
];

// Fixed Swedish texts: the banner names what the AI did, in the product's own voice.
const CHANGE_LABELS: Record<AiRewriteMode, string> = {
  autocorrect: "AI rättade stavfel",
  casual: "AI gjorde texten vänligare",
  formal: "AI gjorde texten mer formell",
  shorter: "AI förkortade texten",
  longer: "AI utökade texten",
  direct: "AI gjorde texten rakare",
};

/** The undo banner's text after a rewrite in `mode`. */
export function aiChangeLabel(mode: AiRewriteMode): string {
  return CHANGE_LABELS[mode];
}

/** The undo banner's text after an AI draft. */
export const AI_DRAFT_LABEL = "AI skrev ett utkast";

/**
 * The text shown under an AI button for a failure: the settings hint when no provider is set up
 * (`notConfiguredHint`, the translated hint), else the failure's own text.
 */
export function aiErrorText(err: unknown, notConfiguredHint: string): string {
  if (isAiNotConfigured(err)) return notConfiguredHint;
  return err instanceof Error ? err.message : String(err);
}
