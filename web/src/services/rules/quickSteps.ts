/**
 * Placeholder: the user's quick steps arrive with the mail rules. Until then they cannot be read
 * or run; callers leave them out of their menus.
 */

export type QuickStepAction = { type: string; params?: Record<string, unknown> };

export interface QuickStep {
  id: string;
  name: string;
  actions: QuickStepAction[];
  isEnabled: boolean;
  continueOnError: boolean;
}

/** A stored row of the `quick_steps` table. */
export interface DbQuickStep {
  id: string;
  account_id: string;
  name: string;
  actions_json: string;
  is_enabled: number;
  continue_on_error: number;
}

export function getEnabledQuickSteps(_accountId: string): Promise<DbQuickStep[]> {
  return Promise.reject(new Error("not implemented"));
}

export function executeQuickStep(_step: QuickStep, _threadIds: readonly string[], _accountId: string): Promise<unknown> {
  return Promise.reject(new Error("not implemented"));
}
