/** Questions over a set of mails, a task drawn from a thread, and the settings' connection test. */
import { cutKeepingGuard, formatMessageForAi, guardBlock, MESSAGE_SEPARATOR, threadSubject, defuseGuardTags, type PromptMessage } from "./promptText";
import { askInboxPrompt, taskExtractionPrompt } from "./prompts";
import { getActiveProvider, runAiCompletion } from "./registry";

const TASK_INPUT_LIMIT = 6000;

/** The caller builds `context` from the mails it found, each with its message id. */
export async function askInbox(question: string, accountId: string, context: string): Promise<string> {
  void accountId;
  return runAiCompletion(askInboxPrompt, `${guardBlock(context)}\n\nQuestion: ${question}`);
}

/** The model's answer as it came; it should hold one JSON object, which the caller reads. */
export async function extractTaskFromThread(threadId: string, accountId: string, messages: readonly PromptMessage[]): Promise<string> {
  void threadId;
  void accountId;
  const joined = messages.map(formatMessageForAi).join(MESSAGE_SEPARATOR);
  const userContent = cutKeepingGuard(
    `<email_content>Subject: ${defuseGuardTags(threadSubject(messages))}\n\n${joined}</email_content>`,
    TASK_INPUT_LIMIT,
  );
  return runAiCompletion(taskExtractionPrompt, userContent);
}

/** Whether the active back end answers a tiny request; false on any failure, a missing key included. */
export async function testConnection(): Promise<boolean> {
  try {
    return await (await getActiveProvider()).testConnection();
  } catch {
    return false;
  }
}
