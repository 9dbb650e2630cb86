/**
 * The ";;" completion of the composers: watches an editor for a trigger before the caret, keeps the
 * list's open state, filter and highlighted row, handles the list keys inside the editor and puts
 * the chosen snippet in place of the typed trigger.
 */
import type { Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { type Snippet, snippetHtml } from "./snippetText";

const TRIGGER = /;;([A-Za-z0-9_]*)$/;

/** The key event fields the list keys need; both DOM and React key events have them. */
export interface SnippetKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  preventDefault(): void;
}

export interface SnippetAutocomplete {
  open: boolean;
  setOpen: (open: boolean) => void;
  filtered: Snippet[];
  activeIdx: number;
  setActiveIdx: (index: number) => void;
  /** The word typed after ";;" ("" right after the two semicolons), or null without a trigger. */
  query: string | null;
  /** The list keys; true when the key was used (its default is then prevented). */
  onEditorKeyDown: (event: SnippetKeyEvent, accept: (snippet: Snippet) => void) => boolean;
  acceptAt: (snippet: Snippet) => void;
  close: () => void;
}

/** The trigger ending at the caret (";;" and its word), or null. */
function triggerBeforeCaret(state: EditorState): RegExpExecArray | null {
  const { $from } = state.selection;
  return TRIGGER.exec($from.parent.textBetween(0, $from.parentOffset, "\n", "\n"));
}

export function filterSnippets(snippets: readonly Snippet[], query: string | null): Snippet[] {
  if (!query) return [...snippets];
  const q = query.toLowerCase();
  return snippets.filter(
    (s) => s.label.toLowerCase().includes(q) || s.trigger.replace(/^;;/, "").toLowerCase().includes(q),
  );
}

export function useSnippetAutocomplete(editor: Editor | null | undefined, snippets: readonly Snippet[]): SnippetAutocomplete {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState<string | null>(null);
  const [activeIdx, setActiveIdx] = useState(0);

  const filtered = useMemo(() => filterSnippets(snippets, query), [snippets, query]);

  // The highlight is kept while the user moves it; only a change in the number of rows pulls it
  // back inside the list.
  const [rowCount, setRowCount] = useState(filtered.length);
  if (rowCount !== filtered.length) {
    setRowCount(filtered.length);
    setActiveIdx((i) => Math.min(i, Math.max(0, filtered.length - 1)));
  }

  // The key handler and `acceptAt` run from the editor's own events: they read the latest render.
  const latest = useRef({ open, filtered, activeIdx, editor });
  latest.current = { open, filtered, activeIdx, editor };
  const queryRef = useRef(query);
  queryRef.current = query;

  const close = useCallback(() => {
    setOpen(false);
    setQuery(null);
    queryRef.current = null;
    setActiveIdx(0);
  }, []);

  useEffect(() => {
    if (!editor) return;
    const watch = () => {
      if (editor.isDestroyed) return;
      const { state } = editor;
      const hadQuery = queryRef.current !== null;
      if (!state.selection.empty) {
        if (hadQuery) {
          setOpen(false);
          setQuery(null);
          queryRef.current = null;
        }
        return;
      }
      const match = triggerBeforeCaret(state);
      if (match) {
        const word = match[1] ?? "";
        setQuery(word);
        queryRef.current = word;
        setOpen(true);
      } else if (hadQuery) {
        // A list opened with the templates button has no query and stays open.
        setOpen(false);
        setQuery(null);
        queryRef.current = null;
      }
    };
    watch();
    editor.on("update", watch);
    editor.on("selectionUpdate", watch);
    return () => {
      editor.off("update", watch);
      editor.off("selectionUpdate", watch);
    };
  }, [editor]);

  const acceptAt = useCallback(
    (snippet: Snippet) => {
      const ed = latest.current.editor;
      if (!ed || ed.isDestroyed) return;
      const html = snippetHtml(snippet);
      const { selection } = ed.state;
      const match = selection.empty ? triggerBeforeCaret(ed.state) : null;
      if (match) {
        const to = selection.from;
        ed.chain().focus().insertContentAt({ from: to - match[0].length, to }, html).run();
      } else {
        ed.chain().focus().insertContent(html).run();
      }
      close();
    },
    [close],
  );

  const onEditorKeyDown = useCallback(
    (event: SnippetKeyEvent, accept: (snippet: Snippet) => void): boolean => {
      const { open: isOpen, filtered: rows, activeIdx: active } = latest.current;
      if (!isOpen || event.ctrlKey || event.metaKey || event.altKey) return false;
      const last = Math.max(0, rows.length - 1);
      const move = (index: number) => {
        latest.current.activeIdx = index;
        setActiveIdx(index);
      };
      switch (event.key) {
        case "ArrowDown":
          move(rows.length === 0 ? 0 : Math.min(active + 1, last));
          break;
        case "ArrowUp":
          move(Math.max(active - 1, 0));
          break;
        case "Home":
          move(0);
          break;
        case "End":
          move(last);
          break;
        case "Tab":
        case "Enter": {
          // Nothing to choose: the key does what it does without a list (Enter breaks the line).
          const chosen = rows[active] ?? rows[0];
          if (!chosen) return false;
          event.preventDefault();
          accept(chosen);
          return true;
        }
        case "Escape":
          close();
          break;
        default:
          return false;
      }
      event.preventDefault();
      return true;
    },
    [close],
  );

  return { open, setOpen, filtered, activeIdx, setActiveIdx, query, onEditorKeyDown, acceptAt, close };
}
