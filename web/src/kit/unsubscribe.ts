/** Choosing where a one-click unsubscribe goes, from a message's List-Unsubscribe header. */
import { parseUnsubscribeHeaders } from "../services/unsubscribeHeaders";

/**
 * The first http(s) target of the header, else the first mailto target (with its scheme), else
 * null. A web target wins even when a mailto target comes first: it unsubscribes without sending
 * mail from the user's account. Only targets the unsubscribing can use count (schemes in lower
 * case), so the button is never offered for a press that can only fail.
 */
export function pickUnsubscribeTarget(header: string | null | undefined): string | null {
  const { httpUrl, mailtoAddress } = parseUnsubscribeHeaders(header ?? null, null);
  return httpUrl ?? (mailtoAddress === null ? null : `mailto:${mailtoAddress}`);
}
