/**
 * Who the user may mean by the letters typed into a recipient field: the address book first, then
 * the senders of the stored mail, then (Microsoft 365 accounts only) the organisation's people
 * directory. The order is one of trust and is never re-sorted across the sources. Directory people
 * that get listed are copied into the address book, so the next search finds them locally.
 */
import { getAccount } from "../core/accounts/accounts";
import { startedInBackground } from "../core/backgroundWork";
import { addContact, searchContacts, searchSenders } from "../core/data/contacts";
import { getGraphClient } from "./graph/graphClient";

export interface RecipientSuggestion {
  /** As the source gives it, not lower-cased. */
  email: string;
  displayName: string;
  source: "local" | "graph";
  /** Local sources: the address book's count, or the number of messages from the sender. */
  frequency?: number;
  /** Directory only. */
  jobTitle?: string;
}

export const MIN_SUGGEST_QUERY = 2;
export const DEFAULT_SUGGEST_LIMIT = 8;
/** How long a directory answer is reused for the same account, query and size. */
export const GRAPH_PEOPLE_CACHE_MS = 30_000;

// Provider ids under which a Microsoft 365 account may be stored, by this and by earlier versions.
const MICROSOFT_PROVIDERS: ReadonlySet<string> = new Set([
  "office365_api",
  "microsoft_graph",
  "microsoft",
  "outlook",
  "outlook_graph",
  "office365",
  "o365",
]);

const PEOPLE_SELECT = "id,displayName,givenName,surname,jobTitle,emailAddresses";

// Process-wide: typing back and forth within half a minute asks the directory once per query.
const peopleCache = new Map<string, { at: number; hits: RecipientSuggestion[] }>();
// A directory that fails (no permission, no directory) fails on every keystroke: say so once.
const warnedAccounts = new Set<string>();

/** Test seam: forgets the cached directory answers and the accounts already warned about. */
export function resetRecipientSuggestForTests(): void {
  peopleCache.clear();
  warnedAccounts.clear();
}

/** A log line carrying what the user typed: kept out of the logs of a released build. */
export function devLog(...parts: unknown[]): void {
  if (import.meta.env.DEV) console.log(...parts);
}

const localPart = (email: string): string => email.split("@")[0] ?? email;

interface GraphPerson {
  displayName?: string | null;
  givenName?: string | null;
  surname?: string | null;
  jobTitle?: string | null;
  emailAddresses?: Array<{ address?: string | null }> | null;
}

function personSuggestion(person: GraphPerson): RecipientSuggestion | null {
  const email = (person.emailAddresses?.[0]?.address ?? "").trim();
  if (email === "") return null;
  const joined = [person.givenName, person.surname].filter((p): p is string => !!p && p.trim() !== "").join(" ");
  const displayName = person.displayName?.trim() || joined || localPart(email);
  const hit: RecipientSuggestion = { email, displayName, source: "graph" };
  if (person.jobTitle) hit.jobTitle = person.jobTitle;
  return hit;
}

/** People of the account's organisation directory matching the query; never rejects. */
export async function fetchGraphPeople(accountId: string, query: string, top: number): Promise<RecipientSuggestion[]> {
  const key = `${accountId}::${query.toLowerCase()}::${top}`;
  const cached = peopleCache.get(key);
  if (cached && Date.now() - cached.at < GRAPH_PEOPLE_CACHE_MS) return cached.hits;
  try {
    // Console lines reach the log file: they name no account, provider or address.
    const account = await getAccount(accountId);
    if (!account || !MICROSOFT_PROVIDERS.has((account.provider ?? "").toLowerCase())) {
      console.log("[fetchGraphPeople] skipped — not a Microsoft account");
      return [];
    }
    const client = await getGraphClient(accountId);
    const path =
      `/me/people?$search=${encodeURIComponent(`"${query}"`)}&$top=${top}&$select=${PEOPLE_SELECT}`;
    const answer = await client.get<{ value?: GraphPerson[] | null } | null>(path, 0, { ConsistencyLevel: "eventual" });
    const hits: RecipientSuggestion[] = [];
    for (const person of answer?.value ?? []) {
      const hit = personSuggestion(person);
      if (hit) hits.push(hit);
    }
    peopleCache.set(key, { at: Date.now(), hits });
    return hits;
  } catch (e) {
    if (!warnedAccounts.has(accountId)) {
      warnedAccounts.add(accountId);
      console.warn("[recipientSuggest] Graph /me/people unavailable for an account:", e instanceof Error ? e.message : String(e));
    }
    return [];
  }
}

/**
 * At most `limit` people for the typed text, address book first, then senders, then the
 * directory; never rejects because a source failed.
 */
export async function suggestRecipients(
  accountId: string | null,
  query: string,
  limit: number = DEFAULT_SUGGEST_LIMIT,
): Promise<RecipientSuggestion[]> {
  const q = query.trim();
  if (q.length < MIN_SUGGEST_QUERY) return [];
  devLog("[suggestRecipients] entry", { accountId, query: q, limit });

  const taken: RecipientSuggestion[] = [];
  const seen = new Set<string>();
  const take = (hit: RecipientSuggestion): boolean => {
    const address = hit.email.toLowerCase();
    if (taken.length >= limit || seen.has(address)) return false;
    seen.add(address);
    taken.push(hit);
    return true;
  };
  const takeRows = (rows: ReadonlyArray<{ email: string; display_name: string | null; frequency: number }>) => {
    for (const row of rows) {
      take({ email: row.email, displayName: row.display_name || localPart(row.email), source: "local", frequency: row.frequency });
    }
  };

  try {
    const rows = await searchContacts(q, limit);
    console.log("[suggestRecipients] local hits:", rows.length);
    takeRows(rows);
  } catch (e) {
    console.warn("[suggestRecipients] local searchContacts failed:", e);
  }

  if (taken.length < limit) {
    try {
      takeRows(await searchSenders(q, limit));
    } catch (e) {
      console.warn("[suggestRecipients] message-derived fallback failed:", e);
    }
  }

  // "a b" names nobody in particular: the directory is only worth a request for a real fragment.
  if (taken.length < limit && accountId && /\S\S/.test(q)) {
    const remoteLimit = Math.min(limit, Math.max(4, limit - taken.length));
    devLog("[suggestRecipients] calling Graph /me/people", { accountId, q, remoteLimit });
    const people = await fetchGraphPeople(accountId, q, remoteLimit);
    console.log("[suggestRecipients] Graph returned:", people.length, "hits");
    for (const person of people) {
      if (taken.length >= limit) break;
      if (take(person)) startedInBackground(addContact(person.email, person.displayName).catch(() => undefined));
    }
  }

  return taken;
}
