/**
 * The rule stage of the category pipeline: a pure function over the labels, the sender, the
 * List-Unsubscribe header and the subject. The order of the checks settles every overlap between
 * the tables (social before bulk senders, bulk senders before known services, an exact promotional
 * local part before an automated one, transactional subjects before promotional ones).
 */
import { splitAddress, type InboxCategory } from "./categorySet";
import {
  AUTOMATED_LOCAL_FRAGMENTS,
  AUTOMATED_LOCAL_PARTS,
  BULK_SENDER_PREFIXES,
  KNOWN_SERVICE_DOMAINS,
  NEWSLETTER_PLATFORM_DOMAINS,
  NEWSLETTER_SUBJECT_PATTERNS,
  PROMO_LOCAL_FRAGMENTS,
  PROMO_LOCAL_PARTS,
  PROMO_SUBJECT_PATTERNS,
  PROVIDER_CATEGORY_LABELS,
  SOCIAL_DOMAIN_SUFFIXES,
  SOCIAL_DOMAINS,
  TRANSACTIONAL_SUBJECT_PATTERNS,
} from "./ruleTables";

export interface RuleInput {
  labelIds: readonly string[];
  fromAddress: string | null;
  listUnsubscribe: string | null;
  subject: string | null;
}

const matchesAny = (text: string, patterns: readonly RegExp[]): boolean => patterns.some((p) => p.test(text));
const containsAny = (text: string, fragments: readonly string[]): boolean => fragments.some((f) => text.includes(f));

function serviceHit(domain: string): (typeof KNOWN_SERVICE_DOMAINS)[number] | undefined {
  return KNOWN_SERVICE_DOMAINS.find(({ match }) =>
    match.startsWith(".") ? domain.endsWith(match) || domain === match.slice(1) : domain === match,
  );
}

function bySender(fromAddress: string, subject: string): InboxCategory | null {
  const { local, domain } = splitAddress(fromAddress);
  if (domain) {
    if (SOCIAL_DOMAINS.has(domain) || SOCIAL_DOMAIN_SUFFIXES.some((s) => domain.endsWith(s))) return "Social";
    if (NEWSLETTER_PLATFORM_DOMAINS.has(domain) || BULK_SENDER_PREFIXES.some((p) => domain.startsWith(p))) return "Updates";
    const service = serviceHit(domain);
    if (service) {
      if (service.category !== "auto") return service.category;
      return containsAny(local ?? "", PROMO_LOCAL_FRAGMENTS) || matchesAny(subject, PROMO_SUBJECT_PATTERNS) ? "Promotions" : "Updates";
    }
  }
  if (local) {
    if (PROMO_LOCAL_PARTS.has(local)) return "Promotions";
    if (AUTOMATED_LOCAL_PARTS.has(local) || containsAny(local, AUTOMATED_LOCAL_FRAGMENTS)) return "Updates";
    if (containsAny(local, PROMO_LOCAL_FRAGMENTS)) return "Promotions";
  }
  return null;
}

export function categorizeByRules(input: RuleInput): InboxCategory {
  for (const label of input.labelIds) {
    const category = PROVIDER_CATEGORY_LABELS.get(label);
    if (category) return category;
  }
  const subject = input.subject ?? "";
  if (input.fromAddress) {
    const category = bySender(input.fromAddress, subject);
    if (category) return category;
  }
  if (input.listUnsubscribe) return matchesAny(subject, PROMO_SUBJECT_PATTERNS) ? "Promotions" : "Updates";
  if (subject) {
    if (matchesAny(subject, TRANSACTIONAL_SUBJECT_PATTERNS) || matchesAny(subject, NEWSLETTER_SUBJECT_PATTERNS)) return "Updates";
    if (matchesAny(subject, PROMO_SUBJECT_PATTERNS)) return "Promotions";
  }
  return "Primary";
}
