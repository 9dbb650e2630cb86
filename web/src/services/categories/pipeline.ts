/**
 * The local verdict for one inbox thread, without any network call: a learned sender override,
 * then the user's own correspondence with the sender, then the rules, then the classifier stage,
 * and "Primary" when nothing decided. It never fails; a failing lookup only skips its stage.
 */
import { hasCorrespondedWith } from "../../core/data/messages";
import type { InboxCategory } from "./categorySet";
import { categorizeByRules } from "./rules";
import { getSenderOverride } from "./senderLearning";

export type ThreadCategorySource = "sender-override" | "correspondence-history" | "rules" | "embedding" | "default";

export interface CategorizeThreadInput {
  accountId: string;
  /** The thread's newest message: the classifier stage's key. */
  messageId: string;
  labelIds: readonly string[];
  fromAddress: string | null;
  listUnsubscribe: string | null;
  subject: string | null;
  userEmail: string | null;
}

export interface ThreadCategoryVerdict {
  category: string;
  source: ThreadCategorySource;
  confidence?: number;
}

export interface EmbeddingVerdict {
  category: InboxCategory | null;
  confidence: number;
  scores: Array<{ category: InboxCategory; score: number }>;
}

/**
 * The classifier stage. No local classifier is shipped, so it never decides; it stays a stage of
 * its own so that a thread reaching it is told apart ("default", confidence 0) from a rule verdict.
 */
export async function classifyByEmbedding(accountId: string, messageId: string): Promise<EmbeddingVerdict> {
  void accountId;
  void messageId;
  return {
    category: null,
    confidence: 0,
    scores: [
      { category: "Updates", score: 0 },
      { category: "Promotions", score: 0 },
      { category: "Social", score: 0 },
    ],
  };
}

let classifier = classifyByEmbedding;

/** Test seam: a classifier stage that fails, which the fixed stage never does. */
export function setEmbeddingClassifierForTests(stage?: typeof classifyByEmbedding): void {
  classifier = stage ?? classifyByEmbedding;
}

export async function categorizeThread(input: CategorizeThreadInput): Promise<ThreadCategoryVerdict> {
  const { accountId, fromAddress, userEmail } = input;
  if (fromAddress) {
    try {
      const override = await getSenderOverride(accountId, fromAddress);
      if (override) return { category: override, source: "sender-override" };
    } catch (e) {
      console.warn("[categorization] sender-override lookup failed:", e);
    }
    if (userEmail) {
      try {
        if (await hasCorrespondedWith(accountId, userEmail, fromAddress)) return { category: "Primary", source: "correspondence-history" };
      } catch (e) {
        console.warn("[categorization] correspondence-history lookup failed:", e);
      }
    }
  }
  const ruled = categorizeByRules(input);
  if (ruled !== "Primary") return { category: ruled, source: "rules" };
  try {
    const verdict = await classifier(accountId, input.messageId);
    if (verdict.category) return { category: verdict.category, source: "embedding", confidence: verdict.confidence };
    return { category: "Primary", source: "default", confidence: verdict.confidence };
  } catch (e) {
    console.warn("[categorization] embedding classifier failed:", e);
    return { category: "Primary", source: "default" };
  }
}
