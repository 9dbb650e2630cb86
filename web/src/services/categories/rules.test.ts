/**
 * The rule stage over its tables: each overlap that the order of the checks settles, the Swedish
 * vocabulary with its word boundaries, and the inputs that reach no rule at all.
 */
import { describe, expect, it } from "vitest";
import { categorizeByRules, type RuleInput } from "./rules";
import * as tables from "./ruleTables";

const input = (over: Partial<RuleInput>): RuleInput => ({ labelIds: [], fromAddress: null, listUnsubscribe: null, subject: null, ...over });
const LU = "<mailto:unsubscribe@lists.example.com>";

describe("categorizeByRules", () => {
  it.each<[string, Partial<RuleInput>, string]>([
    // provider labels
    ["the first provider label wins", { labelIds: ["INBOX", "CATEGORY_UPDATES", "CATEGORY_PROMOTIONS"] }, "Updates"],
    ["a personal label answers Primary before any sender rule", { labelIds: ["CATEGORY_PERSONAL"], fromAddress: "deals@butiken.se" }, "Primary"],
    ["a forums label likewise", { labelIds: ["CATEGORY_FORUMS"], subject: "Black Friday" }, "Primary"],
    ["a label named like an object key is no category", { labelIds: ["constructor", "toString"] }, "Primary"],
    // sender domains and their order
    ["exact newsletter local part at a shop's domain", { fromAddress: "newsletter@butiken.se" }, "Promotions"],
    ["the same local part at a news. domain", { fromAddress: "newsletter@news.butiken.se" }, "Updates"],
    ["a social network's mail subdomain is Social before bulk", { fromAddress: "no-reply@mail.instagram.com" }, "Social"],
    ["a social network's own domain", { fromAddress: "Notification@FacebookMail.com" }, "Social"],
    ["YouTube only by its subdomains", { fromAddress: "noreply@youtube.com" }, "Updates"],
    ["a YouTube subdomain", { fromAddress: "noreply@notify.youtube.com" }, "Social"],
    ["a newsletter platform", { fromAddress: "anna@substack.com" }, "Updates"],
    ["a bulk subdomain of an auto service is Updates", { fromAddress: "offers@mail.microsoft.com", subject: "Special offer" }, "Updates"],
    ["the Microsoft domain with an offer", { fromAddress: "account@microsoft.com", subject: "A special offer for you" }, "Promotions"],
    ["the Microsoft domain with a sign-in notice", { fromAddress: "account-security-noreply@accountprotection.microsoft.com", subject: "New sign-in to your account" }, "Updates"],
    ["an auto service with a promotional local part", { fromAddress: "store-news@apple.com", subject: "Your receipt" }, "Promotions"],
    ["a known Updates service, any local part", { fromAddress: "sales@github.com", subject: "50% rabatt" }, "Updates"],
    ["a dotted service row covers the bare domain", { fromAddress: "hello@dhl.com" }, "Updates"],
    // local parts
    ["noreply at an unknown domain", { fromAddress: "noreply@okand-firma.se" }, "Updates"],
    ["kundklubb", { fromAddress: "kundklubb@butiken.se" }, "Promotions"],
    ["support exactly", { fromAddress: "support@firma.se" }, "Updates"],
    ["support followed by more text is no rule", { fromAddress: "supportteam@firma.se" }, "Primary"],
    ["an automated fragment", { fromAddress: "faktura-123@firma.se" }, "Updates"],
    ["an exact promotional part wins over an automated fragment", { fromAddress: "erbjudande@firma.se" }, "Promotions"],
    ["a promotional fragment", { fromAddress: "veckans-shop@firma.se" }, "Promotions"],
    ["an address without an at sign skips every sender rule", { fromAddress: "newsletter" }, "Primary"],
    ["…and falls to the subject", { fromAddress: "noreply", subject: "Ditt kvitto" }, "Updates"],
    // List-Unsubscribe
    ["List-Unsubscribe from a personal-looking sender", { fromAddress: "anna.lind@firma.se", listUnsubscribe: LU, subject: "Hej" }, "Updates"],
    ["…with Black Friday", { fromAddress: "anna.lind@firma.se", listUnsubscribe: LU, subject: "Black  Friday hos oss" }, "Promotions"],
    ["…with minus 30 per cent", { fromAddress: "anna.lind@firma.se", listUnsubscribe: LU, subject: "Allt -30% i helgen" }, "Promotions"],
    // subjects
    ["faktura and nothing else", { subject: "Din faktura för mars" }, "Updates"],
    ["kvitto with erbjudande: transactional first", { subject: "Kvitto och erbjudande" }, "Updates"],
    ["a weekly issue of posts", { subject: "Veckans bästa inlägg" }, "Updates"],
    ["a free webinar", { subject: "Kostnadsfritt webbinarium i maj" }, "Updates"],
    ["-30%", { subject: "Jackor -30%" }, "Promotions"],
    ["- 30 %", { subject: "Jackor - 30 %" }, "Promotions"],
    ["a Swedish letter before a word is a boundary", { subject: "Ärea i butiken" }, "Promotions"],
    ["an ASCII letter before it is not", { subject: "Area 51" }, "Primary"],
    ["upper-case Swedish letters fold", { subject: "FÖRETAG TILL SALU" }, "Promotions"],
    ["a password reset", { subject: "Password reset requested" }, "Updates"],
    ["lösenord with a suffix", { subject: "Ditt lösenordsbyte" }, "Updates"],
    ["nothing at all", {}, "Primary"],
    ["an ordinary personal mail", { fromAddress: "erik@firma.se", subject: "Lunch imorgon?" }, "Primary"],
  ])("%s", (_name, over, expected) => {
    expect(categorizeByRules(input(over))).toBe(expected);
  });

  it("holds as many entries per table as the rules were written for", () => {
    expect([
      tables.PROVIDER_CATEGORY_LABELS.size,
      tables.SOCIAL_DOMAINS.size,
      tables.SOCIAL_DOMAIN_SUFFIXES.length,
      tables.NEWSLETTER_PLATFORM_DOMAINS.size,
      tables.BULK_SENDER_PREFIXES.length,
      tables.KNOWN_SERVICE_DOMAINS.length,
      tables.PROMO_LOCAL_PARTS.size,
      tables.AUTOMATED_LOCAL_PARTS.size,
      tables.AUTOMATED_LOCAL_FRAGMENTS.length,
      tables.PROMO_LOCAL_FRAGMENTS.length,
      tables.PROMO_SUBJECT_PATTERNS.length,
      tables.TRANSACTIONAL_SUBJECT_PATTERNS.length,
      tables.NEWSLETTER_SUBJECT_PATTERNS.length,
    ]).toEqual([5, 16, 11, 21, 14, 29, 20, 34, 20, 11, 17, 15, 10]);
    // Every service reaches its subdomains: each exact row has its dotted twin.
    const matches = tables.KNOWN_SERVICE_DOMAINS.map((r) => r.match);
    for (const m of matches) if (!m.startsWith(".")) expect(matches).toContain(`.${m}`);
    expect(tables.PROMO_SUBJECT_PATTERNS.map((p) => p.flags)).toEqual(tables.PROMO_SUBJECT_PATTERNS.map((_p, i) => (i === 5 ? "" : "i")));
  });
});
