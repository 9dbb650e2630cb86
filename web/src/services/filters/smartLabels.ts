/**
 * PLACEHOLDER for smart labels: the Gmail delta sync starts this after the filters, for the same
 * messages. The smart-label engine replaces this module in place, same names; until then no
 * smart label exists, so nothing is labelled.
 */
import type { ParsedMessage } from "../../sync/parsedMessage";

/** Placeholder: labels nothing; never throws. */
export async function applySmartLabelsToMessages(accountId: string, messages: readonly ParsedMessage[]): Promise<void> {
  void accountId;
  void messages;
}
