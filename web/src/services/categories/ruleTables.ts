/**
 * The fixed data the local rules sort mail by: provider labels, sender domains and local parts,
 * and subject patterns, in English and Swedish. Everything here is data; `categorizeByRules` in
 * rules.ts decides the order they are consulted in. An edit here changes where users' mail lands,
 * so every overlap the order settles has a case in the rules' table test.
 */
import type { InboxCategory } from "./categorySet";

/** Provider category labels (Gmail's); the thread's own label order decides which is looked at first. */
export const PROVIDER_CATEGORY_LABELS: ReadonlyMap<string, InboxCategory> = new Map([
  ["CATEGORY_PROMOTIONS", "Promotions"],
  ["CATEGORY_SOCIAL", "Social"],
  ["CATEGORY_UPDATES", "Updates"],
  ["CATEGORY_FORUMS", "Primary"],
  ["CATEGORY_PERSONAL", "Primary"],
]);

/** Exact sending domains of social networks. */
export const SOCIAL_DOMAINS: ReadonlySet<string> = new Set([
  "facebook.com",
  "facebookmail.com",
  "linkedin.com",
  "e.linkedin.com",
  "twitter.com",
  "x.com",
  "instagram.com",
  "pinterest.com",
  "tiktok.com",
  "reddit.com",
  "snapchat.com",
  "tumblr.com",
  "nextdoor.com",
  "meetup.com",
  "discord.com",
  "mastodon.social",
]);

/** Suffixes that match any subdomain of a social network. */
export const SOCIAL_DOMAIN_SUFFIXES: readonly string[] = [
  ".instagram.com",
  ".linkedin.com",
  ".facebook.com",
  ".twitter.com",
  ".x.com",
  ".tiktok.com",
  ".pinterest.com",
  ".reddit.com",
  ".snapchat.com",
  ".youtube.com",
  ".discord.com",
];

/** Exact sending domains of newsletter and e-mail marketing platforms. */
export const NEWSLETTER_PLATFORM_DOMAINS: ReadonlySet<string> = new Set([
  "substack.com",
  "mailchimp.com",
  "convertkit.com",
  "beehiiv.com",
  "buttondown.email",
  "revue.co",
  "ghost.io",
  "tinyletter.com",
  "sendinblue.com",
  "mailerlite.com",
  "createsend.com",
  "constantcontact.com",
  "getresponse.com",
  "aweber.com",
  "rule.se",
  "paloma.se",
  "ungapped.com",
  "apsis.com",
  "getanewsletter.com",
  "episerver.com",
  "carma.se",
]);

/** Prefixes of bulk-sending subdomains. */
export const BULK_SENDER_PREFIXES: readonly string[] = [
  "send.",
  "sending.",
  "mail.",
  "email.",
  "em.",
  "news.",
  "newsletter.",
  "newsletters.",
  "notify.",
  "notifications.",
  "mailer.",
  "mailing.",
  "updates.",
  "marketing.",
];

/** "auto": the sender's local part and the subject decide between Promotions and Updates. */
export type ServiceVerdict = InboxCategory | "auto";

/**
 * Known services, first hit wins. A match starting with "." hits the domain itself and every
 * subdomain; any other match only the equal domain.
 */
export const KNOWN_SERVICE_DOMAINS: ReadonlyArray<{ match: string; category: ServiceVerdict }> = [
  { match: "google.com", category: "Updates" },
  { match: ".google.com", category: "Updates" },
  { match: ".googlemail.com", category: "Updates" },
  { match: ".microsoftonline.com", category: "Updates" },
  { match: "office.com", category: "Updates" },
  { match: ".office.com", category: "Updates" },
  { match: ".office365.com", category: "Updates" },
  { match: ".icloud.com", category: "Updates" },
  { match: ".fortnox.se", category: "Updates" },
  { match: "klarna.com", category: "Updates" },
  { match: ".klarna.com", category: "Updates" },
  { match: ".swish.nu", category: "Updates" },
  { match: "postnord.se", category: "Updates" },
  { match: ".postnord.se", category: "Updates" },
  { match: ".postnord.com", category: "Updates" },
  { match: ".dhl.com", category: "Updates" },
  { match: ".ups.com", category: "Updates" },
  { match: ".fedex.com", category: "Updates" },
  { match: ".dbschenker.com", category: "Updates" },
  { match: ".github.com", category: "Updates" },
  { match: ".gitlab.com", category: "Updates" },
  { match: ".slack.com", category: "Updates" },
  { match: ".atlassian.com", category: "Updates" },
  { match: ".dropbox.com", category: "Updates" },
  { match: ".zoom.us", category: "Updates" },
  { match: "microsoft.com", category: "auto" },
  { match: ".microsoft.com", category: "auto" },
  { match: ".apple.com", category: "auto" },
  { match: ".bokio.se", category: "auto" },
];

/** Exact promotional local parts. */
export const PROMO_LOCAL_PARTS: ReadonlySet<string> = new Set([
  "marketing",
  "promo",
  "promotions",
  "deals",
  "offers",
  "sales",
  "shop",
  "store",
  "newsletter",
  "nyhetsbrev",
  "erbjudande",
  "erbjudanden",
  "kampanj",
  "kampanjer",
  "rea",
  "marknad",
  "marknadsforing",
  "butik",
  "kundklubb",
  "medlem",
]);

/** Exact local parts of automated senders. */
export const AUTOMATED_LOCAL_PARTS: ReadonlySet<string> = new Set([
  "noreply",
  "no-reply",
  "notifications",
  "notification",
  "notify",
  "alerts",
  "alert",
  "donotreply",
  "do-not-reply",
  "mailer-daemon",
  "postmaster",
  "support",
  "billing",
  "account",
  "security",
  "verify",
  "confirm",
  "ingetsvar",
  "svaraej",
  "svara-ej",
  "faktura",
  "fakturor",
  "order",
  "ordrar",
  "bokning",
  "bokningar",
  "kvitto",
  "leverans",
  "frakt",
  "kundtjanst",
  "kund",
  "konto",
  "losenord",
  "autogiro",
]);

/** Fragments an automated sender's local part may contain. */
export const AUTOMATED_LOCAL_FRAGMENTS: readonly string[] = [
  "noreply",
  "no-reply",
  "donotreply",
  "do-not-reply",
  "notifications",
  "notification",
  "notify",
  "alerts",
  "account-security",
  "billing",
  "invoice",
  "receipt",
  "mailer-daemon",
  "postmaster",
  "faktura",
  "kvitto",
  "bokning",
  "leverans",
  "ingetsvar",
  "svara-ej",
];

/** Fragments a promotional sender's local part may contain. */
export const PROMO_LOCAL_FRAGMENTS: readonly string[] = [
  "marketing",
  "newsletter",
  "nyhetsbrev",
  "erbjudande",
  "kampanj",
  "promotions",
  "promo",
  "store",
  "shop",
  "sales",
  "deals",
];

// These patterns carry no "u" flag: "\b" stays ASCII-only, so a Swedish letter next to a word is a
// boundary ("årea" holds the word "rea"), while "i" still folds å, ä and ö.
export const PROMO_SUBJECT_PATTERNS: readonly RegExp[] = [
  /\brea\b/i,
  /\berbjudande\b/i,
  /\bkampanj\b/i,
  /\brabatt\b/i,
  /\bfri\s+frakt\b/i,
  // Case-sensitive and without a boundary: "-30%" anywhere, including "Jacka-30%".
  /-\s?\d{1,2}\s?%/,
  /\b\d{1,2}\s?%\s+rabatt\b/i,
  /\bblack\s+friday\b/i,
  /\bcyber\s+monday\b/i,
  /\bsommarrea\b/i,
  /\bvinterrea\b/i,
  /\bsale\b/i,
  /\boffer\b/i,
  /\bdiscount\b/i,
  /\bf[oö]retag\s+till\s+salu\b/i,
  /\butvalda\s+f[oö]retag\b/i,
  /\bveckans\s+utvalda\b/i,
];

export const TRANSACTIONAL_SUBJECT_PATTERNS: readonly RegExp[] = [
  /\bfaktura\b/i,
  /\bkvitto\b/i,
  /\bbokningsbekraftelse\b/i,
  /\bbokningsbekräftelse\b/i,
  /\borderbekraftelse\b/i,
  /\borderbekräftelse\b/i,
  /\bleveransbesked\b/i,
  /\bspar(ning)?kvitto\b/i,
  /\bl[oö]senord(s\w+)?\b/i,
  /\breceipt\b/i,
  /\bshipped\b/i,
  /\btracking\s+number\b/i,
  /\bconfirmation\b/i,
  /\bpassword\s+reset\b/i,
  /\bsecurity\s+alert\b/i,
];

export const NEWSLETTER_SUBJECT_PATTERNS: readonly RegExp[] = [
  /\bnyhetsbrev\b/i,
  /\bveckobrev\b/i,
  /\bm[aå]nadsbrev\b/i,
  /\bveckans?\b.*\b(artikl|inl[aä]gg|podd|brev|upplaga)/i,
  /\bdigest\b/i,
  /\bweekly\s+(roundup|digest|newsletter)\b/i,
  /\bmonthly\s+(roundup|digest|newsletter)\b/i,
  /\bwebb?inari(um|er)\b/i,
  /\bwebinar\b/i,
  /\bkostnadsfri(tt|a)?\s+webb?inari/i,
];
