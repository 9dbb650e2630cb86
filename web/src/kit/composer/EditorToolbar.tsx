import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import { Sparkles } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { PromptDialog } from "../PromptDialog";
import { isAllowedLinkTarget } from "../editor/linkTargets";

export interface EditorToolbarProps {
  editor: Editor | null;
  onToggleAiAssist?: () => void;
  aiAssistOpen?: boolean;
  trailing?: ReactNode;
}

interface ToolButton {
  label: string;
  title: string;
  /** The mark or node whose presence at the cursor highlights the button. */
  active?: (editor: Editor) => boolean;
  run: (editor: Editor) => void;
}

const focused = (editor: Editor) => editor.chain().focus();

const BUTTON_GROUPS: ToolButton[][] = [
  [
    { label: "B", title: "Bold (Ctrl+B)", active: (e) => e.isActive("bold"), run: (e) => focused(e).toggleBold().run() },
    { label: "I", title: "Italic (Ctrl+I)", active: (e) => e.isActive("italic"), run: (e) => focused(e).toggleItalic().run() },
    { label: "U", title: "Underline (Ctrl+U)", active: (e) => e.isActive("underline"), run: (e) => focused(e).toggleUnderline().run() },
    { label: "S̶", title: "Strikethrough", active: (e) => e.isActive("strike"), run: (e) => focused(e).toggleStrike().run() },
  ],
  ([1, 2, 3] as const).map((level) => ({
    label: `H${level}`,
    title: `H${level}`,
    active: (e: Editor) => e.isActive("heading", { level }),
    run: (e: Editor) => focused(e).toggleHeading({ level }).run(),
  })),
  [
    { label: "• List", title: "• List", active: (e) => e.isActive("bulletList"), run: (e) => focused(e).toggleBulletList().run() },
    { label: "1. List", title: "1. List", active: (e) => e.isActive("orderedList"), run: (e) => focused(e).toggleOrderedList().run() },
  ],
];

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable image")));
    reader.onerror = () => reject(reader.error ?? new Error("unreadable image"));
    reader.readAsDataURL(file);
  });
}

/** The formatting row above the composer's editor; nothing without an editor. */
export function EditorToolbar({ editor, onToggleAiAssist, aiAssistOpen = false, trailing }: EditorToolbarProps) {
  const [linkOpen, setLinkOpen] = useState(false);
  const imageInput = useRef<HTMLInputElement>(null);
  // Re-rendered on every transaction so the highlights follow the cursor.
  useEditorState({ editor, selector: (ctx) => ctx.transactionNumber });
  if (!editor) return null;

  const button = (b: ToolButton) => {
    const on = b.active?.(editor) ?? false;
    return (
      <button
        key={b.label}
        type="button"
        title={b.title}
        aria-pressed={on}
        className={on ? "kc-tool kc-tool-on" : "kc-tool"}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => b.run(editor)}
      >
        {b.label}
      </button>
    );
  };

  const onLink = () => {
    if (editor.isActive("link")) {
      focused(editor).extendMarkRange("link").unsetLink().run();
      return;
    }
    setLinkOpen(true);
  };

  return (
    <div className="kc-toolbar" role="toolbar" aria-label="Formatting">
      {BUTTON_GROUPS.map((group, i) => (
        <span key={i} className="kc-tool-group">
          {group.map(button)}
        </span>
      ))}
      <span className="kc-tool-group">
        <button type="button" className="kc-tool" title="— Rule" onClick={() => focused(editor).setHorizontalRule().run()}>
          — Rule
        </button>
        <button type="button" className={editor.isActive("link") ? "kc-tool kc-tool-on" : "kc-tool"} title="Link" onClick={onLink}>
          Link
        </button>
        <button type="button" className="kc-tool" title="Insert image" onClick={() => imageInput.current?.click()}>
          Image
        </button>
        <input
          ref={imageInput}
          type="file"
          accept="image/*"
          hidden
          data-testid="image-input"
          onChange={(e) => {
            const target = e.currentTarget;
            const file = target.files?.[0];
            target.value = "";
            if (!file) return;
            readAsDataUrl(file).then(
              (src) => focused(editor).setImage({ src }).run(),
              (error) => console.error("Failed to insert image:", error),
            );
          }}
        />
      </span>
      <span className="kc-tool-space" />
      {onToggleAiAssist && (
        <button type="button" className={aiAssistOpen ? "kc-tool kc-tool-on" : "kc-tool"} title="AI Assist" onClick={onToggleAiAssist}>
          <Sparkles size={12} /> AI
        </button>
      )}
      {trailing}
      <PromptDialog
        isOpen={linkOpen}
        onClose={() => setLinkOpen(false)}
        title="Insert Link"
        fields={[{ key: "url", label: "URL", placeholder: "https://..." }]}
        submitLabel="Insert"
        onSubmit={(values) => {
          setLinkOpen(false);
          const url = (values.url ?? "").trim();
          // Only web, mail and phone targets: anything that would run on the recipient's side is refused.
          if (url === "" || !isAllowedLinkTarget(url)) return;
          focused(editor).extendMarkRange("link").setLink({ href: url }).run();
        }}
      />
    </div>
  );
}
