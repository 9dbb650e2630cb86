/** Choosing where a one-click unsubscribe goes, from a message's List-Unsubscribe header. */

// Each target of the header stands in angle brackets; text between them is noise.
const BRACKETED = /<([^<>]*)>/g;

/**
 * The first http(s) target of the header, else the first mailto target (with its scheme), else
 * null. A web target wins even when a mailto target comes first: it unsubscribes without sending
 * mail from the user's account.
 */
export function pickUnsubscribeTarget(header: string | null | undefined): string | null {
  if (!header) return null;
  const targets = Array.from(header.matchAll(BRACKETED), (m) => (m[1] ?? "").trim());
  return (
    targets.find((t) => /^https?:\/\//i.test(t)) ??
    targets.find((t) => /^mailto:/i.test(t)) ??
    null
  );
}
