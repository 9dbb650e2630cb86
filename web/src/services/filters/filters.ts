/**
 * PLACEHOLDER for the user's mail rules: the Gmail delta sync hands each re-read thread's newly
 * arrived inbox mail here. The rules engine replaces this module in place, same names; until then
 * no rule exists, so nothing is changed.
 */
import type { ParsedMessage } from "../../sync/parsedMessage";

/** Placeholder: applies no rule. */
export async function applyFiltersToMessages(accountId: string, messages: readonly ParsedMessage[]): Promise<void> {
  void accountId;
  void messages;
}
