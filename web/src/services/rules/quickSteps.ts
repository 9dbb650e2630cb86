/**
 * The user's quick steps: named, ordered lists of mail actions run on threads in one click. The
 * rows and the fixed table of action types live here; running a step changes mail, so the
 * executor sits with the user's actions (`actions/quickSteps.ts`).
 */
import { boolToInt, getDb } from "../../core/db/database";
import type { UpdatableColumn } from "../../core/db/updatableColumns";
import { deleteRule, listRules, parseJsonColumn, updateRule } from "./ruleTables";

export type QuickStepActionType =
  | "archive" | "trash" | "markRead" | "markUnread" | "star" | "unstar" | "pin" | "unpin" | "applyLabel" | "removeLabel"
  | "moveToCategory" | "reply" | "replyAll" | "forward" | "snooze" | "spam" | "notSpam";

export interface QuickStepAction {
  type: QuickStepActionType | (string & {});
  /** labelId, category (an inbox category) or snoozeDuration (milliseconds). */
  params?: { labelId?: string; category?: string; snoozeDuration?: number } & Record<string, unknown>;
}

export interface QuickStep {
  id: string;
  accountId?: string;
  name: string;
  description?: string | null;
  shortcut?: string | null;
  actions: QuickStepAction[];
  icon?: string | null;
  isEnabled: boolean;
  continueOnError: boolean;
  sortOrder?: number;
  createdAt?: number;
}

export interface QuickStepResult {
  success: boolean;
  completedActions: number;
  totalActions: number;
  error?: string;
  failedActionIndex?: number;
}

/** A stored row of the `quick_steps` table. */
export interface DbQuickStep {
  id: string;
  account_id: string;
  name: string;
  description: string | null;
  shortcut: string | null;
  actions_json: string;
  icon: string | null;
  is_enabled: number;
  continue_on_error: number;
  sort_order: number;
  created_at: number;
}

export interface QuickStepActionInfo {
  type: QuickStepActionType;
  label: string;
  icon: string;
  requiresParams: boolean;
  removesFromView: boolean;
}

const row = (type: QuickStepActionType, label: string, icon: string, requiresParams: boolean, removesFromView: boolean): QuickStepActionInfo => ({
  type,
  label,
  icon,
  requiresParams,
  removesFromView,
});

/** The action types in the order the settings page offers them. */
export const QUICK_STEP_ACTIONS: readonly QuickStepActionInfo[] = [
  row("archive", "Archive", "Archive", false, true),
  row("trash", "Trash", "Trash2", false, true),
  row("markRead", "Mark as Read", "MailOpen", false, false),
  row("markUnread", "Mark as Unread", "Mail", false, false),
  row("star", "Star", "Star", false, false),
  row("unstar", "Remove Star", "Star", false, false),
  row("pin", "Pin", "Pin", false, false),
  row("unpin", "Unpin", "Pin", false, false),
  row("applyLabel", "Apply Label", "Tag", true, false),
  row("removeLabel", "Remove Label", "Tag", true, false),
  row("moveToCategory", "Move to Category", "Layers", true, false),
  row("reply", "Reply", "Reply", false, false),
  row("replyAll", "Reply All", "ReplyAll", false, false),
  row("forward", "Forward", "Forward", false, false),
  row("snooze", "Snooze", "Clock", true, true),
  row("spam", "Report Spam", "Ban", false, true),
  row("notSpam", "Not Spam", "Ban", false, true),
];

export const removesFromView = (type: string): boolean => QUICK_STEP_ACTIONS.some((a) => a.type === type && a.removesFromView);

/** The executor's record of a row; actions that do not parse make an empty list. */
export function quickStepFromRow(r: DbQuickStep): QuickStep {
  const parsed = parseJsonColumn(r.actions_json);
  return {
    id: r.id,
    accountId: r.account_id,
    name: r.name,
    description: r.description,
    shortcut: r.shortcut,
    actions: Array.isArray(parsed) ? (parsed as QuickStepAction[]) : [],
    icon: r.icon,
    isEnabled: r.is_enabled === 1,
    continueOnError: r.continue_on_error === 1,
    sortOrder: r.sort_order,
    createdAt: r.created_at,
  };
}

export const getQuickSteps = (accountId: string) => listRules<DbQuickStep>("quick_steps", accountId, false);
export const getEnabledQuickSteps = (accountId: string) => listRules<DbQuickStep>("quick_steps", accountId, true);

export interface QuickStepInput {
  accountId: string;
  name: string;
  description?: string;
  shortcut?: string;
  actions: QuickStepAction[];
  icon?: string;
  isEnabled?: boolean;
  continueOnError?: boolean;
}

export async function createQuickStep(input: QuickStepInput): Promise<string> {
  const id = crypto.randomUUID();
  const db = await getDb();
  await db.execute(
    "INSERT INTO quick_steps (id, account_id, name, description, shortcut, actions_json, icon, is_enabled, continue_on_error) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
    [
      id,
      input.accountId,
      input.name,
      input.description ?? null,
      input.shortcut ?? null,
      JSON.stringify(input.actions),
      input.icon ?? null,
      boolToInt(input.isEnabled ?? true),
      boolToInt(input.continueOnError ?? false),
    ],
  );
  return id;
}

export async function updateQuickStep(id: string, changes: Partial<Omit<QuickStepInput, "accountId">>): Promise<void> {
  const pairs: Array<readonly [UpdatableColumn<"quick_steps">, unknown]> = [];
  if (changes.name !== undefined) pairs.push(["name", changes.name]);
  if (changes.description !== undefined) pairs.push(["description", changes.description]);
  if (changes.shortcut !== undefined) pairs.push(["shortcut", changes.shortcut]);
  if (changes.actions !== undefined) pairs.push(["actions_json", JSON.stringify(changes.actions)]);
  if (changes.icon !== undefined) pairs.push(["icon", changes.icon]);
  if (changes.isEnabled !== undefined) pairs.push(["is_enabled", boolToInt(changes.isEnabled)]);
  if (changes.continueOnError !== undefined) pairs.push(["continue_on_error", boolToInt(changes.continueOnError)]);
  await updateRule("quick_steps", id, pairs);
}

export const deleteQuickStep = (id: string) => deleteRule("quick_steps", id);
