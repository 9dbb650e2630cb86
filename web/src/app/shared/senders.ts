/** What an address says about its owner: a person or a machine, and the short label of an account. */
import { capitalizeFirst } from "./locale";

/** The local part (before the first "@") and the domain (after it); no "@" leaves the domain empty. */
function splitAddress(address: string): { local: string; domain: string } {
  const at = address.indexOf("@");
  return at < 0 ? { local: address, domain: "" } : { local: address.slice(0, at), domain: address.slice(at + 1) };
}

// "info.team" is automated, "information" and "info2" are people: the word must end there.
const AUTOMATED_LOCAL =
  /^(?:no[-_. ]?reply|donotreply|mailer-daemon|mailer|notifications?|alerts?|support|info|newsletter|marketing|campaigns?|digest|noreply)\b/i;
// Bulk-mail platforms send from their own sub-domains ("em.sendgrid.net").
const AUTOMATED_DOMAIN = /(?:mailer|sendgrid|mailchimp|constantcontact|marketo|hubspot|campaign|notifications?)\./i;

/** False for an address of an automated sender (no-reply, notifications, mailing platforms), else true. */
export function isHumanAddress(address: string): boolean {
  const { local, domain } = splitAddress(address);
  return !AUTOMATED_LOCAL.test(local) && !AUTOMATED_DOMAIN.test(domain);
}

/**
 * "First name @ Provider" for an account: the display name's first word, else the local part up
 * to its first dot, else the whole local part; then the domain's first label.
 */
export function accountLabel(email: string, displayName?: string | null): string {
  const { local, domain } = splitAddress(email);
  const first = (displayName ?? "").trim().split(" ")[0] || local.split(".")[0] || local;
  const provider = domain.split(".")[0] ?? "";
  return `${capitalizeFirst(first)} @ ${capitalizeFirst(provider)}`;
}
