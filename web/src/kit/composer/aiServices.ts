/**
 * The AI layer as the earlier composer and the inline reply call it, in one module so that their
 * tests can stand in for it whole.
 */
export { isAiAvailable } from "../../services/ai/registry";
export { composeFromPrompt, generateReply, type ReplySelf } from "../../services/ai/replies";
export { transformText, type TransformMode } from "../../services/ai/rewrite";
export { generateAutoDraft, isAutoDraftEnabled, regenerateAutoDraft, type AutoDraftMode } from "../../services/ai/writingStyle";
