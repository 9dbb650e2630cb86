/**
 * The user's mail rules. The Gmail delta sync hands each re-read thread's newly arrived unread
 * inbox mail here; every enabled rule that matches changes the thread through the same label and
 * flag operations the user's own clicks use, so the change reaches the server the same way.
 */
import { mailActions } from "../../core/actions/mailActionPort";
import { boolToInt, getDb } from "../../core/db/database";
import type { UpdatableColumn } from "../../core/db/updatableColumns";
import type { ParsedMessage } from "../../sync/parsedMessage";
import { deleteRule, listRules, parseJsonColumn, updateRule } from "../rules/ruleTables";

/** Every key optional; absent or empty ones add no condition. */
export interface FilterCriteria {
  from?: string;
  to?: string;
  subject?: string;
  body?: string;
  hasAttachment?: boolean;
}

export interface FilterActions {
  applyLabel?: string;
  archive?: boolean;
  trash?: boolean;
  star?: boolean;
  markRead?: boolean;
}

export interface DbFilterRule {
  id: string;
  account_id: string;
  name: string;
  is_enabled: number;
  criteria_json: string;
  actions_json: string;
  sort_order: number;
  created_at: number;
}

export interface LabelOps {
  addLabelIds: string[];
  removeLabelIds: string[];
  markRead: boolean;
  star: boolean;
}

/** The fields of a message the criteria read. */
export type CriteriaMessage = Pick<ParsedMessage, "fromName" | "fromAddress" | "toAddresses" | "subject" | "bodyText" | "bodyHtml" | "hasAttachments">;

export const getFilterRules = (accountId: string) => listRules<DbFilterRule>("filter_rules", accountId, false);
export const getEnabledFilterRules = (accountId: string) => listRules<DbFilterRule>("filter_rules", accountId, true);

export async function createFilterRule(input: {
  accountId: string;
  name: string;
  isEnabled?: boolean;
  criteria: FilterCriteria;
  actions: FilterActions;
}): Promise<string> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    "INSERT INTO filter_rules (id, account_id, name, is_enabled, criteria_json, actions_json) VALUES ($1, $2, $3, $4, $5, $6)",
    [id, input.accountId, input.name, boolToInt(input.isEnabled ?? true), JSON.stringify(input.criteria), JSON.stringify(input.actions)],
  );
  return id;
}

export async function updateFilterRule(
  id: string,
  changes: { name?: string; criteria?: FilterCriteria; actions?: FilterActions; isEnabled?: boolean },
): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"filter_rules">, unknown]> = [];
  if (changes.name !== undefined) pairs.push(["name", changes.name]);
  if (changes.criteria !== undefined) pairs.push(["criteria_json", JSON.stringify(changes.criteria)]);
  if (changes.actions !== undefined) pairs.push(["actions_json", JSON.stringify(changes.actions)]);
  if (changes.isEnabled !== undefined) pairs.push(["is_enabled", boolToInt(changes.isEnabled)]);
  await updateRule("filter_rules", id, pairs);
}

export const deleteFilterRule = (id: string) => deleteRule("filter_rules", id);

const contains = (text: string, needle: string | undefined) => !needle || text.toLowerCase().includes(needle.toLowerCase());

export function matchesFilterCriteria(message: CriteriaMessage, criteria: FilterCriteria): boolean {
  if (!contains(`${message.fromName ?? ""} ${message.fromAddress ?? ""}`, criteria.from)) return false;
  if (!contains(message.toAddresses ?? "", criteria.to)) return false;
  if (!contains(message.subject ?? "", criteria.subject)) return false;
  // Markup counts on purpose: a rule can look for a link target or an image source.
  if (!contains(`${message.bodyText ?? ""} ${message.bodyHtml ?? ""}`, criteria.body)) return false;
  if (criteria.hasAttachment === true && !message.hasAttachments) return false;
  return true;
}

export function filterActionsToLabelOps(actions: FilterActions): LabelOps {
  const addLabelIds: string[] = [];
  const removeLabelIds: string[] = [];
  if (actions.applyLabel) addLabelIds.push(actions.applyLabel);
  if (actions.trash) addLabelIds.push("TRASH");
  if (actions.star) addLabelIds.push("STARRED");
  if (actions.archive) removeLabelIds.push("INBOX");
  if (actions.trash) removeLabelIds.push("INBOX");
  return { addLabelIds, removeLabelIds, markRead: actions.markRead === true, star: actions.star === true };
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

async function applyLabelOps(accountId: string, threadId: string, ops: LabelOps): Promise<void> {
  const act = mailActions();
  for (const label of new Set(ops.addLabelIds)) await act.addThreadLabel(accountId, threadId, label);
  for (const label of new Set(ops.removeLabelIds)) await act.removeThreadLabel(accountId, threadId, label);
  if (ops.markRead) await act.markThreadRead(accountId, threadId, [], true);
  if (ops.star) await act.starThread(accountId, threadId, [], true);
}

export async function applyFiltersToMessages(accountId: string, messages: readonly ParsedMessage[]): Promise<void> {
  const rows = await getEnabledFilterRules(accountId);
  const rules: Array<{ criteria: FilterCriteria; ops: LabelOps }> = [];
  for (const row of rows) {
    const criteria = parseJsonColumn(row.criteria_json);
    const actions = parseJsonColumn(row.actions_json);
    if (!isObject(criteria) || !isObject(actions)) continue;
    rules.push({ criteria: criteria as FilterCriteria, ops: filterActionsToLabelOps(actions as FilterActions) });
  }
  if (rules.length === 0) return;

  const perThread = new Map<string, LabelOps>();
  for (const message of messages) {
    for (const rule of rules) {
      if (!matchesFilterCriteria(message, rule.criteria)) continue;
      const entry = perThread.get(message.threadId) ?? { addLabelIds: [], removeLabelIds: [], markRead: false, star: false };
      entry.addLabelIds.push(...rule.ops.addLabelIds);
      entry.removeLabelIds.push(...rule.ops.removeLabelIds);
      entry.markRead ||= rule.ops.markRead;
      entry.star ||= rule.ops.star;
      perThread.set(message.threadId, entry);
    }
  }
  await Promise.all(
    [...perThread].map(async ([threadId, ops]) => {
      try {
        await applyLabelOps(accountId, threadId, ops);
      } catch (e) {
        console.error("Failed to apply filter actions to thread", threadId, e);
      }
    }),
  );
}
