// The AI features the thread view's panels use, in one place a test can stand in for.
export { isAiAvailable } from "../../services/ai/registry";
export { clearSummaryCache, summarizeThread } from "../../services/ai/summarize";
export { generateSmartReplies } from "../../services/ai/replies";
export { deleteAiCache } from "../../services/ai/aiCache";
