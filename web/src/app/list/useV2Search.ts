import type { V2Thread } from "./useV2Threads";

export interface V2Search {
  open: boolean;
  query: string;
  isSearching: boolean;
  /** The matching thread ids; null while no result is active. */
  threadIds: ReadonlySet<string> | null;
  extraThreads: V2Thread[];
  /** Thread id → rank. */
  order: ReadonlyMap<string, number>;
  openSearch(): void;
  closeSearch(): void;
  setQuery(query: string): void;
  runNow(): void;
  clear(): void;
}

const nothing = () => undefined;
const CLOSED: V2Search = {
  open: false,
  query: "",
  isSearching: false,
  threadIds: null,
  extraThreads: [],
  order: new Map(),
  openSearch: nothing,
  closeSearch: nothing,
  setQuery: nothing,
  runNow: nothing,
  clear: nothing,
};

// Placeholder: the mail search arrives later; until then it stays closed.
export function useV2Search(_accountId: string | null): V2Search {
  return CLOSED;
}
