/**
 * Smart labels: labels the program puts on incoming threads by itself. A rule's criteria are a
 * sure match; what they leave open goes to the language model with every label's description.
 * Mail text leaves the machine only while AI is switched on and usable.
 */
import { mailActions } from "../../core/actions/mailActionPort";
import { boolToInt, getDb } from "../../core/db/database";
import type { UpdatableColumn } from "../../core/db/updatableColumns";
import type { ParsedMessage } from "../../sync/parsedMessage";
import { isAiAvailable } from "../ai/registry";
import { classifyThreadsBySmartLabels } from "../ai/threadClassification";
import { deleteRule, listRules, parseJsonColumn, updateRule } from "../rules/ruleTables";
import { matchesFilterCriteria, type FilterCriteria } from "./filters";

export interface DbSmartLabelRule {
  id: string;
  account_id: string;
  label_id: string;
  ai_description: string;
  criteria_json: string | null;
  is_enabled: number;
  sort_order: number;
  created_at: number;
}

export interface SmartLabelAssignment {
  threadId: string;
  labelIds: string[];
}

export const getSmartLabelRules = (accountId: string) => listRules<DbSmartLabelRule>("smart_label_rules", accountId, false);
export const getEnabledSmartLabelRules = (accountId: string) => listRules<DbSmartLabelRule>("smart_label_rules", accountId, true);

export async function createSmartLabelRule(input: {
  accountId: string;
  labelId: string;
  aiDescription: string;
  criteria?: FilterCriteria;
  isEnabled?: boolean;
}): Promise<string> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    "INSERT INTO smart_label_rules (id, account_id, label_id, ai_description, criteria_json, is_enabled) VALUES ($1, $2, $3, $4, $5, $6)",
    [id, input.accountId, input.labelId, input.aiDescription, input.criteria ? JSON.stringify(input.criteria) : null, boolToInt(input.isEnabled ?? true)],
  );
  return id;
}

/** criteria null clears the column. */
export async function updateSmartLabelRule(
  id: string,
  changes: { labelId?: string; aiDescription?: string; criteria?: FilterCriteria | null; isEnabled?: boolean },
): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"smart_label_rules">, unknown]> = [];
  if (changes.labelId !== undefined) pairs.push(["label_id", changes.labelId]);
  if (changes.aiDescription !== undefined) pairs.push(["ai_description", changes.aiDescription]);
  if (changes.criteria !== undefined) pairs.push(["criteria_json", changes.criteria === null ? null : JSON.stringify(changes.criteria)]);
  if (changes.isEnabled !== undefined) pairs.push(["is_enabled", boolToInt(changes.isEnabled)]);
  await updateRule("smart_label_rules", id, pairs);
}

export const deleteSmartLabelRule = (id: string) => deleteRule("smart_label_rules", id);

/** The criteria when the column holds an object with at least one key, else null. */
function criteriaOf(text: string | null): FilterCriteria | null {
  const value = parseJsonColumn(text);
  if (typeof value !== "object" || value === null || Array.isArray(value) || Object.keys(value).length === 0) return null;
  return value as FilterCriteria;
}

export async function computeSmartLabels(accountId: string, messages: readonly ParsedMessage[]): Promise<SmartLabelAssignment[]> {
  const rules = await getEnabledSmartLabelRules(accountId);
  if (rules.length === 0) return [];

  const firstOfThread = new Map<string, ParsedMessage>();
  for (const m of messages) if (!firstOfThread.has(m.threadId)) firstOfThread.set(m.threadId, m);

  const definitions = rules.map((r) => ({ labelId: r.label_id, description: r.ai_description }));
  const criteriaRules = rules.flatMap((r) => {
    const criteria = criteriaOf(r.criteria_json);
    return criteria ? [{ labelId: r.label_id, criteria }] : [];
  });

  const sets = new Map<string, Set<string>>();
  for (const [threadId, message] of firstOfThread) {
    const set = new Set<string>();
    for (const rule of criteriaRules) if (matchesFilterCriteria(message, rule.criteria)) set.add(rule.labelId);
    sets.set(threadId, set);
  }

  const open = [...firstOfThread].filter(([threadId]) => definitions.some((d) => !sets.get(threadId)?.has(d.labelId)));
  if (open.length > 0 && (await isAiAvailable())) {
    try {
      const answer = await classifyThreadsBySmartLabels(
        open.map(([threadId, m]) => ({ id: threadId, subject: m.subject ?? "", snippet: m.snippet, fromAddress: m.fromAddress ?? "" })),
        definitions,
      );
      for (const [threadId, labelIds] of answer) for (const labelId of labelIds) sets.get(threadId)?.add(labelId);
    } catch (e) {
      console.error("Smart label AI classification failed:", e);
    }
  }

  return [...sets].filter(([, set]) => set.size > 0).map(([threadId, set]) => ({ threadId, labelIds: [...set] }));
}

export async function applySmartLabelsToMessages(accountId: string, messages: readonly ParsedMessage[]): Promise<void> {
  try {
    const assignments = await computeSmartLabels(accountId, messages);
    const act = mailActions();
    await Promise.all(
      assignments.flatMap(({ threadId, labelIds }) =>
        labelIds.map(async (labelId) => {
          try {
            await act.addThreadLabel(accountId, threadId, labelId);
          } catch (e) {
            console.error("Failed to apply smart label", labelId, "to thread", threadId, e);
          }
        }),
      ),
    );
  } catch (e) {
    console.error("Smart label application failed:", e);
  }
}
