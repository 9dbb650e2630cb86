/**
 * The search box above the earlier mail list: searches as the user types (three characters, after
 * a pause) or at once on Enter, and puts the hit threads into the thread store.
 */
import { FolderPlus, LoaderCircle, Search, X } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { useAccountStore } from "../../stores/accountStore";
import { useThreadStore } from "../../stores/threadStore";
import { SmartFolderPrompt } from "../frame/smartFolderPrompt";
import { MIN_SEARCH_LENGTH, SEARCH_DEBOUNCE_MS, searchThreads } from "./emailListData";

// Each search takes the next number; an answer whose number is no longer the latest is dropped,
// so the hits always belong to the text in the box. Clearing takes a number too.
let latestSearch = 0;

/** Stops whatever search is running from reaching the store: the list's view has changed. */
export function forgetRunningSearch(): void {
  latestSearch += 1;
}

export async function runSearch(text: string): Promise<void> {
  const query = text.trim();
  if (query.length < MIN_SEARCH_LENGTH) return;
  const mine = ++latestSearch;
  const store = useThreadStore.getState();
  store.setSearch(query, new Set());
  store.setSearching(true);
  try {
    const answer = await searchThreads(query, useAccountStore.getState().activeAccountId, useThreadStore.getState().threadMap);
    if (mine !== latestSearch) return;
    useThreadStore.getState().setSearch(text, answer.threadIds, answer.resultThreads, answer.order);
  } catch (error) {
    if (mine !== latestSearch) return;
    // The list goes back to its threads; the text stays for the user to change.
    console.error("Failed to search:", error);
    useThreadStore.getState().setSearch(text, null);
  } finally {
    if (mine === latestSearch) useThreadStore.getState().setSearching(false);
  }
}

export function SearchBar() {
  const query = useThreadStore((s) => s.searchQuery);
  const searching = useThreadStore((s) => s.isSearching);
  const [saving, setSaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const clear = () => {
    clearTimeout(timer.current);
    forgetRunningSearch();
    useThreadStore.getState().clearSearch();
  };

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const text = event.target.value;
    const store = useThreadStore.getState();
    clearTimeout(timer.current);
    if (text.trim().length < MIN_SEARCH_LENGTH) {
      forgetRunningSearch();
      store.setSearch(text, null);
      store.setSearching(false);
      return;
    }
    store.setSearch(text, store.searchThreadIds, store.searchResultThreads, store.searchOrder);
    timer.current = setTimeout(() => void runSearch(text), SEARCH_DEBOUNCE_MS);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      clearTimeout(timer.current);
      if (query.trim() !== "") void runSearch(query);
    } else if (event.key === "Escape") {
      clear();
      input.current?.blur();
    }
  };

  const savable = query.trim().length >= MIN_SEARCH_LENGTH;
  const Icon = searching ? LoaderCircle : Search;
  return (
    <div className="px-3 py-2 border-b border-border-primary" data-search-bar="">
      <div className="relative flex items-center">
        <Icon size={14} className={`absolute left-2.5 ${searching ? "animate-spin text-accent" : "text-text-tertiary"}`} />
        <input
          ref={input}
          value={query}
          onChange={onChange}
          onKeyDown={onKeyDown}
          placeholder="Search... (Enter to search)"
          aria-label="Search mail"
          className="w-full rounded-md bg-bg-tertiary text-text-primary text-sm pl-8 pr-14 py-1.5 outline-none focus:ring-1 focus:ring-accent"
        />
        <div className="absolute right-1.5 flex items-center gap-0.5">
          {savable && (
            <button type="button" title="Save as Smart Folder" onClick={() => setSaving(true)} className="p-1 rounded text-text-tertiary hover:text-text-primary">
              <FolderPlus size={14} />
            </button>
          )}
          {query !== "" && (
            <button
              type="button"
              title="Clear search"
              onClick={() => {
                clear();
                input.current?.focus();
              }}
              className="p-1 rounded text-text-tertiary hover:text-text-primary"
            >
              <X size={14} />
            </button>
          )}
        </div>
      </div>
      <SmartFolderPrompt
        isOpen={saving}
        onClose={() => setSaving(false)}
        title="Save as Smart Folder"
        fields={[{ key: "name", label: "Name", defaultValue: query.trim() }]}
        query={query}
      />
    </div>
  );
}
