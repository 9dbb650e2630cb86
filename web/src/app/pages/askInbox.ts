/**
 * Answers a question about the user's mail from what a local search finds: the model sees only
 * those messages, and a question with no usable words or no hits is answered without it.
 */
import { searchMessages } from "../../core/search/hybridSearch";
import type { SearchRow } from "../../core/search/searchSql";
import { askInbox } from "../../services/ai/assistants";

const STOP_WORDS = new Set(
  (
    "a an the is are was were be been being have has had do does did will would could should may might shall can need dare ought used " +
    "to of in for on with at by from as into through during before after above below between out off over under again further then once " +
    "here there when where why how what which who whom this that these those am about up my me i we our you your he she it they them his " +
    "her its and but or nor not so very just also any each every all both few more most some such no only own same than too if tell know find get got"
  ).split(" "),
);

export const STOP_WORD_COUNT = STOP_WORDS.size;
export const ASK_HIT_LIMIT = 15;

export const NOT_UNDERSTOOD = "I couldn't understand the question. Please try rephrasing it.";
export const NOTHING_FOUND = "I couldn't find any relevant emails for your question. Try a different question or check your search terms.";

export function extractSearchTerms(question: string): string {
  return question
    .replace(/[?!.,;:'"]/g, "")
    .split(/\s+/)
    .filter((word) => word.length > 1 && !STOP_WORDS.has(word.toLowerCase()))
    .join(" ");
}

export interface InboxAnswer {
  answer: string;
  sourceMessages: SearchRow[];
}

export const senderText = (hit: Pick<SearchRow, "from_name" | "from_address">) =>
  hit.from_name ? `${hit.from_name}${hit.from_address ? ` <${hit.from_address}>` : ""}` : hit.from_address || "Unknown";

const BLOCK_DATE = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });

export function contextBlock(hit: SearchRow): string {
  return [
    `[Message ID: ${hit.message_id}]`,
    `From: ${senderText(hit)}`,
    `Date: ${BLOCK_DATE.format(new Date(hit.date))}`,
    `Subject: ${hit.subject || "(no subject)"}`,
    `Preview: ${hit.snippet ?? ""}`,
  ].join("\n");
}

export interface AskDeps {
  search(terms: string, accountId: string, limit: number): Promise<SearchRow[]>;
  ask(question: string, accountId: string, context: string): Promise<string>;
}

const realDeps: AskDeps = { search: searchMessages, ask: askInbox };

export async function answerInboxQuestion(question: string, accountId: string, deps: AskDeps = realDeps): Promise<InboxAnswer> {
  const terms = extractSearchTerms(question);
  if (terms.trim() === "") return { answer: NOT_UNDERSTOOD, sourceMessages: [] };
  const hits = await deps.search(terms, accountId, ASK_HIT_LIMIT);
  if (hits.length === 0) return { answer: NOTHING_FOUND, sourceMessages: [] };
  const context = hits.map(contextBlock).join("\n---\n");
  const answer = await deps.ask(question.trim(), accountId, context);
  return { answer, sourceMessages: hits };
}
