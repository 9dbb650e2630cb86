import { useCallback, useEffect, useRef, useState } from "react";

export const VIEW_ORDER_KEY_PREFIX = "dariv-v2-view-order:";

/** The order stored for an account, or null when nothing usable is stored. */
export function readViewOrder(accountId: string): string[] | null {
  try {
    const raw = localStorage.getItem(VIEW_ORDER_KEY_PREFIX + accountId);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed) || !parsed.every((id): id is string => typeof id === "string")) return null;
    return parsed;
  } catch {
    return null;
  }
}

export function writeViewOrder(accountId: string, order: readonly string[]): void {
  try {
    localStorage.setItem(VIEW_ORDER_KEY_PREFIX + accountId, JSON.stringify(order));
  } catch {
    // A full or refused storage only means the order is not remembered.
  }
}

/**
 * The ids of `order` that still name a view, in that order, then the views it lacks in the
 * list's own order. An id listed twice counts once: a hand-edited or merged value must not
 * show a tab twice.
 */
export function reconcileViewOrder(order: readonly string[], viewIds: readonly string[]): string[] {
  const present = new Set(viewIds);
  const result: string[] = [];
  const taken = new Set<string>();
  for (const id of [...order, ...viewIds]) {
    if (!present.has(id) || taken.has(id)) continue;
    taken.add(id);
    result.push(id);
  }
  return result;
}

export function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

/** The views in the given order; ids without a view are skipped. */
export function viewsInOrder<V extends { id: string }>(order: readonly string[], views: readonly V[]): V[] {
  const byId = new Map(views.map((v) => [v.id, v]));
  const result: V[] = [];
  for (const id of order) {
    const view = byId.get(id);
    if (view) result.push(view);
  }
  return result;
}

/**
 * The view `step` places away from the active one, wrapping at both ends; from a view that is
 * not in the order the count starts at the first. Null when there is no view.
 */
export function stepView(order: readonly string[], activeId: string, step: number): string | null {
  const count = order.length;
  if (count === 0) return null;
  const index = Math.max(0, order.indexOf(activeId));
  return order[(((index + step) % count) + count) % count] ?? null;
}

/**
 * The user's order of the active account's views: read when the account changes, brought in
 * line with the view list whenever it changes, written on every reorder.
 */
export function useViewOrder(accountId: string | null, views: readonly { id: string }[]) {
  const [viewOrder, setViewOrder] = useState<string[]>(() => views.map((v) => v.id));
  const remembered = useRef<string[] | null>(null);

  // Declared before the reconciling effect so that a new account's order is in place when it runs.
  useEffect(() => {
    remembered.current = accountId === null ? null : readViewOrder(accountId);
  }, [accountId]);

  useEffect(() => {
    const viewIds = views.map((v) => v.id);
    setViewOrder((current) => {
      const next = reconcileViewOrder(remembered.current ?? current, viewIds);
      return sameOrder(next, current) ? current : next;
    });
  }, [views, accountId]);

  const reorder = useCallback(
    (ids: string[]) => {
      setViewOrder(ids);
      remembered.current = ids;
      if (accountId !== null) writeViewOrder(accountId, ids);
    },
    [accountId],
  );

  return { viewOrder, reorder };
}
