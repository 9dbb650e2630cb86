/**
 * The four inbox categories in tab and menu order, and the one-letter codes the language model
 * answers with (their order differs from the tabs: a, b, c, d run Primary, Updates, Social,
 * Promotions).
 */
export const ALL_CATEGORIES = ["Primary", "Updates", "Promotions", "Social"] as const;

export type InboxCategory = (typeof ALL_CATEGORIES)[number];

export const CATEGORY_CODES: ReadonlyMap<string, InboxCategory> = new Map([
  ["a", "Primary"],
  ["b", "Updates"],
  ["c", "Social"],
  ["d", "Promotions"],
]);

export function isInboxCategory(value: unknown): value is InboxCategory {
  return typeof value === "string" && (ALL_CATEGORIES as readonly string[]).includes(value);
}

/** The window event the lists reload on after categories were written. */
export const CATEGORIES_CHANGED_EVENT = "dariv-categories-changed";

export function announceCategoriesChanged(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(CATEGORIES_CHANGED_EVENT));
}

/** An address split at its last "@", lower-cased; an address without one has neither part. */
export function splitAddress(address: string | null | undefined): { local: string | null; domain: string | null } {
  const text = (address ?? "").toLowerCase();
  const at = text.lastIndexOf("@");
  if (at < 0) return { local: null, domain: null };
  return { local: text.slice(0, at), domain: text.slice(at + 1) };
}
