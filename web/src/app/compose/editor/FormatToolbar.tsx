import { memo, useEffect, useState, type ComponentType, type MouseEvent as ReactMouseEvent } from "react";
import type { ChainedCommands, Editor } from "@tiptap/core";
import type { Transaction } from "@tiptap/pm/state";
import { Bold, Italic, Link as LinkIcon, List, ListOrdered, Quote, Strikethrough, Underline } from "lucide-react";
import { useT, type MessageKey } from "../../../locales";

type FormatState = "bold" | "italic" | "underline" | "strike" | "bulletList" | "orderedList" | "blockquote" | "link";

interface FormatAction {
  state: FormatState;
  label: MessageKey;
  Icon: ComponentType<{ size?: number; "aria-hidden"?: boolean }>;
  /** The button's command; the link button, without one, asks for the address. */
  toggle?: (chain: ChainedCommands) => ChainedCommands;
  /** A divider follows this button. */
  dividerAfter?: boolean;
}

const ACTIONS: readonly FormatAction[] = [
  { state: "bold", label: "g3dXcN", Icon: Bold, toggle: (c) => c.toggleBold() },
  { state: "italic", label: "0Ci8hA", Icon: Italic, toggle: (c) => c.toggleItalic() },
  { state: "underline", label: "UT9p7m", Icon: Underline, toggle: (c) => c.toggleUnderline() },
  { state: "strike", label: "pGAZEO", Icon: Strikethrough, toggle: (c) => c.toggleStrike(), dividerAfter: true },
  { state: "bulletList", label: "iOGOTC", Icon: List, toggle: (c) => c.toggleBulletList() },
  { state: "orderedList", label: "ChKTmf", Icon: ListOrdered, toggle: (c) => c.toggleOrderedList(), dividerAfter: true },
  { state: "blockquote", label: "EbL7G5", Icon: Quote, toggle: (c) => c.toggleBlockquote() },
  { state: "link", label: "HNU7w-", Icon: LinkIcon },
];

type FormatStates = Record<FormatState, boolean>;

interface ToolbarState {
  active: FormatStates;
  editable: boolean;
}

function readState(editor: Editor | null): ToolbarState {
  const active = {} as FormatStates;
  for (const { state } of ACTIONS) active[state] = editor ? editor.isActive(state) : false;
  return { active, editable: editor?.isEditable ?? false };
}

function sameState(a: ToolbarState, b: ToolbarState): boolean {
  return a.editable === b.editable && ACTIONS.every(({ state }) => a.active[state] === b.active[state]);
}

/** The platform prompt for a link: an empty answer unlinks the range, cancel does nothing. */
function editLink(editor: Editor, promptText: string): void {
  const current = editor.getAttributes("link")["href"];
  const answer = window.prompt(promptText, typeof current === "string" && current !== "" ? current : "https://");
  if (answer === null) return;
  const href = answer.trim();
  const chain = editor.chain().focus().extendMarkRange("link");
  if (href === "") chain.unsetLink().run();
  else chain.setLink({ href }).run();
}

function runAction(editor: Editor, action: FormatAction, promptText: string): void {
  if (action.toggle) action.toggle(editor.chain().focus()).run();
  else editLink(editor, promptText);
}

/** Keeps the editor's selection when a toolbar button is pressed with the mouse. */
function keepSelection(event: ReactMouseEvent): void {
  event.preventDefault();
}

/** The formatting strip above a composer's text; renders nothing until the editor exists. */
// Memoised: a composer re-renders on every change of the text, the strip only when a state changes.
export const FormatToolbar = memo(function FormatToolbar({ editor }: { editor: Editor | null }) {
  const t = useT();
  const [state, setState] = useState(() => readState(editor));

  useEffect(() => {
    // Typing fires a transaction per key; only a change of a button's state re-renders the strip.
    const refresh = () => {
      const next = readState(editor);
      setState((previous) => (sameState(previous, next) ? previous : next));
    };
    refresh();
    if (!editor) return;
    // A dispatch announces its transaction, then its selection and document changes, all read from
    // the state the transaction made: the strip reads it once. A change of editability announces
    // an update with no transaction of its own, and is read then.
    let seen: Transaction | null = null;
    const onTransaction = ({ transaction }: { transaction: Transaction }) => {
      seen = transaction;
      refresh();
    };
    const onUpdate = ({ transaction }: { transaction: Transaction }) => {
      if (transaction !== seen) refresh();
    };
    editor.on("transaction", onTransaction);
    editor.on("update", onUpdate);
    return () => {
      editor.off("transaction", onTransaction);
      editor.off("update", onUpdate);
    };
  }, [editor]);

  if (!editor) return null;
  const promptText = t("IagCbF");
  return (
    <div className="v2-format-toolbar" role="toolbar" aria-label={t("q-5b4I")} onMouseDown={keepSelection}>
      {ACTIONS.map((action) => {
        const { state: name, label, Icon, dividerAfter } = action;
        const on = state.active[name];
        const text = t(label);
        return [
          <button
            key={name}
            type="button"
            className={on ? "v2-format-btn is-active" : "v2-format-btn"}
            aria-pressed={on}
            aria-label={text}
            title={text}
            tabIndex={-1}
            disabled={!state.editable}
            onClick={() => runAction(editor, action, promptText)}
          >
            <Icon size={13} aria-hidden />
          </button>,
          dividerAfter ? <span key={`${name}-divider`} className="v2-format-divider" aria-hidden="true" /> : null,
        ];
      })}
    </div>
  );
});
