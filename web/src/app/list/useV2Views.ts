import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { startedInBackground } from "../../core/backgroundWork";
import {
  BUILTIN_VIEWS,
  OPTIONAL_VIEWS,
  buildViews,
  enabledViewChanges,
  listUserFolders,
  loadEnabledViews,
  readEnabledViews,
  storeEnabledViews,
  type EnabledViewEntry,
  type UserFolder,
  type V2View,
} from "./threadListData";

export type { EnabledViewEntry, UserFolder, V2View, ViewDef } from "./threadListData";
export { BUILTIN_VIEWS, OPTIONAL_VIEWS, loadEnabledViews, listUserFolders } from "./threadListData";

export interface V2ViewsApi {
  views: V2View[];
  /** The ready-made views not yet added, in their fixed order. */
  addableReadyMade: V2View[];
  /** The views the user added. */
  removableViews: V2View[];
  toggleReadyMade(id: string): void;
  addFolderView(folder: { id: string; name: string }): void;
  addFilterView(name: string, query: string): void;
  removeView(id: string): void;
  fetchUserFolders(): Promise<UserFolder[]>;
}

/** How long the badges wait after the last of a burst of mail changes. */
export const BADGE_RECOUNT_MS = 300;
const RECOUNT_EVENTS = ["dariv-sync-done", "dariv-categories-changed"] as const;

const NO_ACCOUNT_VIEWS: V2View[] = [...BUILTIN_VIEWS];

interface Enabled {
  accountId: string;
  entries: readonly EnabledViewEntry[];
}

interface Built {
  accountId: string;
  views: V2View[];
}

const sameViews = (a: readonly V2View[], b: readonly V2View[]) =>
  a.length === b.length &&
  a.every((v, i) => {
    const w = b[i] as V2View;
    return v.id === w.id && v.name === w.name && v.unread === w.unread && v.labelId === w.labelId && v.query === w.query && v.kind === w.kind;
  });

/**
 * The views of the account with their badges, and the operations that add and remove views.
 * The badges are counted again whenever the added views change and shortly after mail data
 * changes.
 */
export function useV2Views(accountId: string | null): V2ViewsApi {
  const [enabled, setEnabled] = useState<Enabled | null>(null);
  const [built, setBuilt] = useState<Built | null>(null);

  // The enabled list of another account is never shown under this one.
  const entries = accountId !== null && enabled?.accountId === accountId ? enabled.entries : null;
  const views = accountId !== null && built?.accountId === accountId ? built.views : NO_ACCOUNT_VIEWS;

  useEffect(() => {
    if (accountId === null) return;
    let live = true;
    startedInBackground(
      loadEnabledViews(accountId).then(
        (loaded) => {
          if (live) setEnabled({ accountId, entries: loaded });
        },
        (error: unknown) => console.warn("[ui-v2] useV2Views load failed:", error),
      ),
    );
    return () => {
      live = false;
    };
  }, [accountId]);

  useEffect(() => {
    if (accountId === null || entries === null) return;
    let live = true;
    let latest = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const rebuild = () => {
      const run = ++latest;
      startedInBackground(
        buildViews(accountId, entries).then(
          (next) => {
            if (!live || run !== latest) return;
            setBuilt((prev) =>
              prev?.accountId === accountId && sameViews(prev.views, next) ? prev : { accountId, views: next },
            );
          },
          (error: unknown) => {
            if (live) console.warn("[ui-v2] useV2Views load failed:", error);
          },
        ),
      );
    };
    const recountSoon = () => {
      clearTimeout(timer);
      timer = setTimeout(rebuild, BADGE_RECOUNT_MS);
    };
    rebuild();
    for (const name of RECOUNT_EVENTS) window.addEventListener(name, recountSoon);
    return () => {
      live = false;
      clearTimeout(timer);
      for (const name of RECOUNT_EVENTS) window.removeEventListener(name, recountSoon);
    };
  }, [accountId, entries]);

  // The operations act on the list as it is at the moment of the call.
  const current = useRef<{ accountId: string | null; entries: readonly EnabledViewEntry[] | null }>({ accountId, entries });
  current.current = { accountId, entries };

  const change = useCallback((next: (entries: readonly EnabledViewEntry[]) => readonly EnabledViewEntry[]) => {
    const { accountId: account, entries: now } = current.current;
    if (account === null) return;
    // Before the list has loaded, the stored one is what the change applies to.
    const base = now ?? readEnabledViews(account) ?? [];
    const changed = next(base);
    if (changed === base) return;
    storeEnabledViews(account, changed);
    current.current = { accountId: account, entries: changed };
    setEnabled({ accountId: account, entries: changed });
  }, []);

  const toggleReadyMade = useCallback((id: string) => change((e) => enabledViewChanges.toggleReadyMade(e, id)), [change]);
  const addFolderView = useCallback(
    (folder: { id: string; name: string }) => change((e) => enabledViewChanges.addFolder(e, folder)),
    [change],
  );
  const addFilterView = useCallback(
    (name: string, query: string) => change((e) => enabledViewChanges.addFilter(e, name, query)),
    [change],
  );
  const removeView = useCallback((id: string) => change((e) => enabledViewChanges.remove(e, id)), [change]);
  const fetchUserFolders = useCallback(
    () => (accountId === null ? Promise.resolve([]) : listUserFolders(accountId)),
    [accountId],
  );

  return useMemo(() => {
    const enabledIds = new Set((entries ?? []).map((e) => e.id));
    return {
      views,
      addableReadyMade: OPTIONAL_VIEWS.filter((v) => !enabledIds.has(v.id)),
      removableViews: views.filter((v) => !v.builtin),
      toggleReadyMade,
      addFolderView,
      addFilterView,
      removeView,
      fetchUserFolders,
    };
  }, [views, entries, toggleReadyMade, addFolderView, addFilterView, removeView, fetchUserFolders]);
}
