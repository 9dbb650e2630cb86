import {
  forwardRef,
  memo,
  useImperativeHandle,
  useRef,
  useState,
  type CSSProperties,
  type ForwardedRef,
  type MutableRefObject,
} from "react";
import type { Editor } from "@tiptap/core";
import type { EditorView } from "@tiptap/pm/view";
import { EditorContent, useEditor, type UseEditorOptions } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import Underline from "@tiptap/extension-underline";
import Link from "@tiptap/extension-link";
import Image from "@tiptap/extension-image";
import { TableKit } from "@tiptap/extension-table";
import { Placeholder } from "@tiptap/extensions";
import { createEditorOutput } from "../../../kit/editor/editorOutput";
import { FormatToolbar } from "./FormatToolbar";
import { isAllowedLinkTarget } from "../../../kit/editor/linkTargets";
import { insertEditorHtml } from "../../../kit/editor/insertEditorHtml";
import { answerSelectionFromState } from "../../../kit/editor/selectionForReact";
import { cleanPastedHtml, plainTextToHtml } from "./pasteText";
import { armRichPaste, takeRichPaste } from "./richPaste";

export { armRichPaste, takeRichPaste } from "./richPaste";
export { insertEditorHtml } from "../../../kit/editor/insertEditorHtml";
export { cleanPastedHtml, escapeHtmlText, plainTextToHtml } from "./pasteText";

export interface RichTextEditorProps {
  /** Content at creation; later changes are ignored (use the handle's `setHTML`). */
  defaultValue?: string;
  /** After every change of the document, with its HTML and its plain text. */
  onChange?: (html: string, text: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  /** Ctrl/Cmd+Enter. */
  onSubmit?: () => void;
  /** Ctrl/Cmd+Shift+Enter. */
  onSubmitSchedule?: () => void;
  /** Every other key press, before the editor's own handling; true means handled. */
  onKeyDown?: (event: KeyboardEvent) => boolean | void;
  onFocus?: () => void;
  onBlur?: () => void;
  className?: string;
  style?: CSSProperties;
  /** Once, with the live editor, right after it was created. */
  onReady?: (editor: Editor) => void;
  /** Whether the formatting toolbar is shown above the text (default true). */
  showToolbar?: boolean;
}

export interface RichTextEditorHandle {
  /** Focuses the editor with the cursor where it was. */
  focus(): void;
  blur(): void;
  getHTML(): string;
  /** Blocks separated by a blank line, hard breaks as a line break. */
  getText(): string;
  /** Replaces the whole content; `onChange` follows unless `silent`. */
  setHTML(html: string, options?: { silent?: boolean }): void;
  /** Empties the document; `onChange` always follows. */
  clearContent(): void;
  isEmpty(): boolean;
  isFocused(): boolean;
  getEditor(): Editor | null;
}

const LINK_REL = "noopener noreferrer";
const LINK_TARGET = "_blank";
const SCROLL_EDGE_PX = 48;


// Whatever a pasted or generated link carried, every link opens in a new window without handing
// the page over to the target.
const MailLink = Link.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      target: { default: LINK_TARGET, parseHTML: () => LINK_TARGET },
      rel: { default: LINK_REL, parseHTML: () => LINK_REL },
    };
  },
});

/** The editor's schema: the extensions every composer's editor is built with. */
export function buildExtensions(placeholder: () => string) {
  return [
    StarterKit.configure({
      heading: false,
      codeBlock: false,
      horizontalRule: false,
      link: false,
      underline: false,
    }),
    Underline,
    MailLink.configure({
      openOnClick: false,
      autolink: true,
      HTMLAttributes: { rel: LINK_REL, target: LINK_TARGET },
      isAllowedUri: (url) => isAllowedLinkTarget(url),
    }),
    Image.configure({ inline: false, allowBase64: true }),
    TableKit.configure({ table: { resizable: true, HTMLAttributes: { class: "v2-tiptap-table" } } }),
    Placeholder.configure({ placeholder }),
  ];
}

function readAsDataUrl(file: File, onText: (text: string) => void): void {
  const reader = new FileReader();
  reader.onload = () => {
    if (typeof reader.result === "string") onText(reader.result);
  };
  reader.readAsDataURL(file);
}

/** The first image file on the clipboard, skipping items whose file cannot be obtained. */
function clipboardImage(data: DataTransfer): File | null {
  for (const item of Array.from(data.items)) {
    if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
    const file = item.getAsFile();
    if (file) return file;
  }
  return null;
}

/**
 * Chromium turns Ctrl+Shift+V into "paste and match style", whose clipboard data holds text only,
 * so the armed mark would meet no HTML. Where the web view lets the page paste, the key is taken and
 * an ordinary paste (HTML included) is run instead; elsewhere the platform's paste follows.
 */
function pasteWithFormatting(event: KeyboardEvent): boolean {
  if (!document.queryCommandSupported("paste") || !document.queryCommandEnabled("paste")) return false;
  event.preventDefault();
  document.execCommand("paste");
  return true;
}

/**
 * An ordinary paste brings text only, a screenshot becomes an inline image, and only a paste marked
 * "with formatting" keeps (cleaned) HTML. False lets the editor's default paste run.
 */
function handleEditorPaste(editor: Editor, event: ClipboardEvent): boolean {
  const data = event.clipboardData;
  if (!data || data.items.length === 0) return false;

  const image = clipboardImage(data);
  if (image) {
    event.preventDefault();
    readAsDataUrl(image, (src) => {
      if (!editor.isDestroyed) editor.chain().focus().setImage({ src }).run();
    });
    return true;
  }

  if (takeRichPaste()) {
    const html = data.getData("text/html");
    if (!html) return false;
    event.preventDefault();
    const text = data.getData("text/plain");
    const sizeBefore = editor.state.doc.content.size;
    const cleaned = cleanPastedHtml(html);
    if (cleaned !== "") insertEditorHtml(editor, cleaned);
    // Markup the schema drops entirely (an embedded object, say) would paste nothing at all.
    if (editor.state.doc.content.size === sizeBefore && text) {
      const fallback = plainTextToHtml(text);
      if (fallback !== "") insertEditorHtml(editor, fallback, { plainText: true });
    }
    return true;
  }

  if (!Array.from(data.types).includes("text/plain")) return false;
  event.preventDefault();
  const html = plainTextToHtml(data.getData("text/plain"));
  if (html !== "") insertEditorHtml(editor, html, { plainText: true });
  return true;
}

/** The one editing surface of every composer: tiptap with a fixed schema, submit keys and paste rules. */
export const RichTextEditor = forwardRef<RichTextEditorHandle, RichTextEditorProps>(function RichTextEditor(
  props,
  ref,
) {
  // The editor is built once; its handlers read the latest properties through this reference.
  const latest = useRef(props);
  latest.current = props;
  return (
    <EditorSurface
      latest={latest}
      handle={ref}
      placeholder={props.placeholder}
      className={props.className}
      style={props.style}
      showToolbar={props.showToolbar ?? true}
    />
  );
});

interface EditorSurfaceProps {
  latest: MutableRefObject<RichTextEditorProps>;
  handle: ForwardedRef<RichTextEditorHandle>;
  /** Here only so that a new placeholder draws the editor again, which shows it. */
  placeholder: string | undefined;
  className: string | undefined;
  style: CSSProperties | undefined;
  showToolbar: boolean;
}

const sameStyle = (a: CSSProperties | undefined, b: CSSProperties | undefined): boolean => {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a) as (keyof CSSProperties)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
};

/**
 * The editor itself, drawn again only when what it shows changes. A composer re-renders on every
 * key (its state follows the text), and each drawing of the editor makes tiptap push its options
 * into the live view again, which re-reads the whole view; the callbacks need no new drawing, as
 * the editor reads them through `latest` when it calls them.
 */
const EditorSurface = memo(function EditorSurface({ latest, handle, className, style, showToolbar }: EditorSurfaceProps) {
  const props = latest.current;
  const ref = handle;
  const editorRef = useRef<Editor | null>(null);
  const [output] = useState(createEditorOutput);

  // One options object for the editor's life: tiptap compares it on every render and, when it
  // differs, pushes it into the live view, which re-reads every property of a long document.
  const [options] = useState((): UseEditorOptions => ({
    extensions: buildExtensions(() => latest.current.placeholder ?? ""),
    content: props.defaultValue ?? "",
    autofocus: props.autoFocus ? "end" : false,
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { class: "v2-tiptap-content v2-dariv-editor" },
      scrollThreshold: SCROLL_EDGE_PX,
      scrollMargin: SCROLL_EDGE_PX,
      handleKeyDown: (_view: EditorView, event: KeyboardEvent) => {
        const current = latest.current;
        const mod = event.ctrlKey || event.metaKey;
        if (mod && event.shiftKey && event.key.toLowerCase() === "v") {
          armRichPaste();
          return pasteWithFormatting(event);
        }
        if (mod && event.key === "Enter") {
          const submit = event.shiftKey ? current.onSubmitSchedule : current.onSubmit;
          if (submit) {
            event.preventDefault();
            submit();
            return true;
          }
        }
        return current.onKeyDown?.(event) === true;
      },
      handlePaste: (_view: EditorView, event: ClipboardEvent) => {
        const live = editorRef.current;
        return live ? handleEditorPaste(live, event) : false;
      },
      handleDOMEvents: {
        focus: () => {
          latest.current.onFocus?.();
          return false;
        },
        blur: () => {
          latest.current.onBlur?.();
          return false;
        },
      },
    },
    onCreate: ({ editor: created }) => {
      answerSelectionFromState(created, () => output.text(created));
      latest.current.onReady?.(created);
    },
    onUpdate: ({ editor: changed }) => {
      const onChange = latest.current.onChange;
      if (onChange) onChange(output.html(changed), output.text(changed));
    },
  }));
  const editor = useEditor(options, []);
  editorRef.current = editor;

  useImperativeHandle(
    ref,
    (): RichTextEditorHandle => ({
      focus: () => {
        editorRef.current?.commands.focus();
      },
      blur: () => {
        editorRef.current?.commands.blur();
      },
      getHTML: () => (editorRef.current ? output.html(editorRef.current) : ""),
      getText: () => (editorRef.current ? output.text(editorRef.current) : ""),
      setHTML: (html, options) => {
        editorRef.current?.commands.setContent(html, { emitUpdate: !options?.silent });
      },
      clearContent: () => {
        const live = editorRef.current;
        if (!live) return;
        // Hosts reset their own state from this notification, so it comes even when already empty.
        live.commands.clearContent(false);
        latest.current.onChange?.(output.html(live), output.text(live));
      },
      isEmpty: () => editorRef.current?.isEmpty ?? true,
      isFocused: () => editorRef.current?.isFocused ?? false,
      getEditor: () => editorRef.current,
    }),
    [],
  );

  if (!showToolbar) {
    return <EditorContent editor={editor} className={className} style={style} />;
  }
  return (
    <div className={className} style={{ position: "relative", ...style }}>
      <div className="v2-editor-toolbar-strip">
        <FormatToolbar editor={editor} />
      </div>
      <EditorContent editor={editor} />
    </div>
  );
}, (a, b) =>
  a.latest === b.latest &&
  a.handle === b.handle &&
  a.placeholder === b.placeholder &&
  a.className === b.className &&
  a.showToolbar === b.showToolbar &&
  sameStyle(a.style, b.style),
);
