/**
 * The two model classifiers: inbox categories for a batch of threads (after two shortcuts that
 * need no model) and the user's smart labels. Both read back answers that do not follow the asked
 * form as far as they can, and ignore ids, letters and labels that were not in the request.
 */
import { CATEGORY_CODES, isInboxCategory, type InboxCategory } from "../categories/categorySet";
import type { AiJsonSchema } from "./aiTypes";
import { categorizationPrompt, smartLabelPrompt } from "./classificationPrompts";
import { guardBlock } from "./promptText";
import { runAiCompletion } from "./registry";

export interface CategorizableThread {
  id: string;
  subject: string;
  snippet: string;
  fromAddress: string;
}

export interface SmartLabelThread {
  id: string;
  fromAddress: string;
  subject: string;
  snippet: string;
}

export interface SmartLabelDefinition {
  labelId: string;
  description: string;
}

export const classificationSchema: AiJsonSchema = {
  name: "email_thread_classification",
  strict: true,
  schema: {
    type: "object",
    properties: {
      items: {
        type: "array",
        items: {
          type: "object",
          properties: {
            thread_id: { type: "string" },
            label: { type: "string", enum: ["a", "b", "c", "d"] },
          },
          required: ["thread_id", "label"],
          additionalProperties: false,
        },
      },
    },
    required: ["items"],
    additionalProperties: false,
  },
};

/** Replies and forwards in the usual English and Scandinavian forms, exactly these spellings. */
const REPLY_OR_FORWARD = /^\s*(?:Re|RE|Sv|SV|Fwd|FWD|Fw|FW|VB|Vb|FV|Fv)\s*:\s/;

// Header fields stand on one line of the prompt each: a line break in one would let mail text
// write a block of its own.
const oneLine = (text: string): string => text.replace(/[\r\n]+/g, " ");

function categorizationContent(threads: readonly CategorizableThread[], userEmail: string | undefined): string {
  const blocks = threads.map((t) =>
    ["<thread>", `thread_id: ${t.id}`, `from_email: ${oneLine(t.fromAddress)}`, `subject: ${oneLine(t.subject)}`, guardBlock(t.snippet), "</thread>"].join("\n"),
  );
  const body = blocks.join("\n\n");
  if (!userEmail) return body;
  const domain = userEmail.split("@")[1] ?? "";
  return ["<user>", `email: ${oneLine(userEmail)}`, `domain: ${oneLine(domain)}`, "</user>", "", body].join("\n");
}

/**
 * A JSON answer's verdicts, or null when the answer is not such an object (then the line reader
 * is tried). An `items` array without a usable element is an empty answer, not a missing one.
 */
export function parseClassificationJson(answer: string, sentIds: ReadonlySet<string>): Map<string, InboxCategory> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const items = (parsed as { items?: unknown }).items;
  if (!Array.isArray(items)) return null;
  const verdicts = new Map<string, InboxCategory>();
  for (const item of items) {
    if (typeof item !== "object" || item === null) continue;
    const { thread_id: id, label } = item as { thread_id?: unknown; label?: unknown };
    if (typeof id !== "string" || typeof label !== "string" || !sentIds.has(id)) continue;
    const category = CATEGORY_CODES.get(label.toLowerCase());
    if (category) verdicts.set(id, category);
  }
  return verdicts;
}

/** Each non-empty line that holds a ":", split at the first one into the trimmed id and the rest. */
function* colonLines(answer: string): Generator<[string, string]> {
  for (const raw of answer.split("\n")) {
    const line = raw.trim();
    const colon = line.indexOf(":");
    if (colon >= 0) yield [line.slice(0, colon).trim(), line.slice(colon + 1)];
  }
}

/** "id: b" or "id: Social, …" lines; anything else is skipped. */
export function parseClassificationLines(answer: string, sentIds: ReadonlySet<string>): Map<string, InboxCategory> {
  const verdicts = new Map<string, InboxCategory>();
  for (const [id, rest] of colonLines(answer)) {
    const value = rest.trim();
    if (id === "" || value === "" || !sentIds.has(id)) continue;
    const token = value.split(/[\s,]/, 1)[0] ?? "";
    const category = CATEGORY_CODES.get(token.toLowerCase()) ?? token;
    if (isInboxCategory(category)) verdicts.set(id, category);
  }
  return verdicts;
}

/** Fails with the provider's `AiError`; then not even the shortcut verdicts are answered. */
export async function categorizeThreads(threads: readonly CategorizableThread[], userEmail?: string | null): Promise<Map<string, InboxCategory>> {
  const own = userEmail ? userEmail.toLowerCase() : null;
  const verdicts = new Map<string, InboxCategory>();
  const rest: CategorizableThread[] = [];
  for (const t of threads) {
    if ((own !== null && (t.fromAddress ?? "").toLowerCase() === own) || REPLY_OR_FORWARD.test(t.subject ?? "")) verdicts.set(t.id, "Primary");
    else rest.push(t);
  }
  if (rest.length === 0) return verdicts;
  const answer = await runAiCompletion(categorizationPrompt, categorizationContent(rest, userEmail ?? undefined), "categorize", classificationSchema);
  const sentIds = new Set(rest.map((t) => t.id));
  const parsed = parseClassificationJson(answer, sentIds) ?? parseClassificationLines(answer, sentIds);
  for (const [id, category] of parsed) if (!verdicts.has(id)) verdicts.set(id, category);
  return verdicts;
}

/** Fails with the provider's `AiError`. */
export async function classifyThreadsBySmartLabels(
  threads: readonly SmartLabelThread[],
  labels: readonly SmartLabelDefinition[],
): Promise<Map<string, string[]>> {
  const labelLines = labels.map((l) => `LABEL_ID:${l.labelId} — ${l.description}`).join("\n");
  const threadLines = threads
    .map((t) => guardBlock(`ID:${t.id} | From:${oneLine(t.fromAddress)} | Subject:${oneLine(t.subject)} | ${oneLine(t.snippet)}`))
    .join("\n");
  const answer = await runAiCompletion(smartLabelPrompt, `Label definitions:\n${labelLines}\n\nThreads:\n${threadLines}`, "generate");
  const threadIds = new Set(threads.map((t) => t.id));
  const labelIds = new Set(labels.map((l) => l.labelId));
  const result = new Map<string, string[]>();
  for (const [id, rest] of colonLines(answer)) {
    if (!threadIds.has(id)) continue;
    const kept = rest
      .split(",")
      .map((part) => part.trim())
      .filter((part) => labelIds.has(part));
    if (kept.length > 0) result.set(id, kept);
  }
  return result;
}
