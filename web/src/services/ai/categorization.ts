/**
 * Inbox categorisation as the sync engines, the views and the background services call it: the
 * local pipeline, the category store, the model refinement and back-fill, and manual moves with
 * the sender learning that follows them. The pieces live in `../categories/`.
 */
export { ALL_CATEGORIES, CATEGORY_CODES, CATEGORIES_CHANGED_EVENT, isInboxCategory, type InboxCategory } from "../categories/categorySet";
export { categorizeByRules, type RuleInput } from "../categories/rules";
export {
  categorizeThread,
  classifyByEmbedding,
  type CategorizeThreadInput,
  type EmbeddingVerdict,
  type ThreadCategorySource,
  type ThreadCategoryVerdict,
} from "../categories/pipeline";
export {
  clearAllCategoriesForAccount,
  getCategoriesForThreads,
  getCategoryUnreadCounts,
  getRecentRuleCategorizedThreadIds,
  getThreadCategory,
  getThreadCategoryWithManual,
  getUncategorizedInboxThreadIds,
  setThreadCategoriesBatch,
  setThreadCategory,
  type InboxThreadSummary,
  type ThreadCategoryRow,
} from "../categories/categoryStore";
export {
  backfillUncategorizedThreads,
  categorizeNewThreads,
  refineCandidatesWithLlm,
  type CategoryCandidate,
  type RefinementCandidate,
  type RefinementResult,
  type RefineStatus,
} from "../categories/refinement";
export {
  getSenderOverride,
  logCategoryMove,
  rebuildSenderOverrides,
  type CategoryFeedbackEntry,
  type RebuildSummary,
} from "../categories/senderLearning";
export { moveThreadToCategory, undoMove, type CategoryMoveResult } from "../categories/moves";
export { categorizationPrompt, smartLabelPrompt } from "./classificationPrompts";
export {
  categorizeThreads,
  classificationSchema,
  classifyThreadsBySmartLabels,
  parseClassificationJson,
  parseClassificationLines,
  type CategorizableThread,
  type SmartLabelDefinition,
} from "./threadClassification";
