/**
 * A page for the composer helpers' browser tests: an editor over an action bar, a template list
 * that opens above it, and a drop target with things to drag onto it, all with the real style
 * sheet, reported through `window.helpersPage`.
 */
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { CatalogueProvider } from "../../locales";
import "../frame/styles";
import { THREAD_DRAG_TYPE } from "../shared/threadDrag";
import { ATTACHMENT_DRAG_TYPE } from "./composeRecords";
import { DropOverlay } from "./DropOverlay";
import { focusActionsFromEditorEnd, useDismissOnOutside, useRovingButtons } from "./popoverHelpers";
import { useAttachmentDrop } from "./useAttachmentDrop";

declare global {
  interface Window {
    helpersPage: {
      /** Every change of the drop overlay, in order. */
      overlay: boolean[];
      /** Whether the composer's own Escape handler found a pop-up open. */
      escapes: Array<"closed-popup" | "closed-composer">;
      editor: Editor | null;
    };
  }
}

const report: Window["helpersPage"] = { overlay: [], escapes: [], editor: null };
window.helpersPage = report;

function DropTarget() {
  const { isDragging, dropHandlers } = useAttachmentDrop(() => undefined);
  useEffect(() => {
    report.overlay.push(isDragging);
  }, [isDragging]);
  return (
    <div id="drop" {...dropHandlers} style={{ position: "relative", width: 400, height: 240, marginTop: 16, border: "1px solid #ddd" }}>
      <p id="drop-child" style={{ margin: 60, height: 100, background: "#eee" }}>
        <span id="drop-grandchild">Svar till Åsa</span>
      </p>
      <DropOverlay show={isDragging} />
    </div>
  );
}

function Source({ id, type, data }: { id: string; type: string; data: string }) {
  return (
    <div id={id} draggable onDragStart={(e) => e.dataTransfer.setData(type, data)} style={{ width: 80, height: 30, background: "#cde" }}>
      {id}
    </div>
  );
}

function Composer() {
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const popup = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const onBarKeyDown = useRovingButtons(bar);
  const open = useRef(templatesOpen);
  open.current = templatesOpen;
  useDismissOnOutside(templatesOpen, popup, () => setTemplatesOpen(false));

  const editor = useEditor({
    extensions: [StarterKit],
    content: "<p>Hej Åsa,</p><p>Tack för senast.</p>",
    editorProps: {
      handleKeyDown: (_view, event) => focusActionsFromEditorEnd(event, report.editor, bar),
    },
  });
  report.editor = editor;

  return (
    <div
      id="composer"
      style={{ width: 480, padding: 16 }}
      onKeyDown={(e) => {
        // As a composer does: Escape closes it unless a pop-up took that Escape.
        if (e.key === "Escape") report.escapes.push(open.current ? "closed-popup" : "closed-composer");
      }}
    >
      <EditorContent editor={editor} id="editor" />
      {templatesOpen && (
        <div id="templates" ref={popup} role="listbox" style={{ border: "1px solid #ccc", padding: 8 }}>
          <div id="template-1" role="option" aria-selected={false} tabIndex={-1}>
            Tack
          </div>
        </div>
      )}
      <div id="bar" ref={bar} onKeyDown={onBarKeyDown} style={{ display: "flex", gap: 4, marginTop: 8 }}>
        <button id="b1">Skicka</button>
        <button id="b2">Schemalägg</button>
        <button id="b3" disabled>
          AI
        </button>
        <span style={{ display: "none" }}>
          <button id="hidden">Dold</button>
        </span>
        <button id="b4" onClick={() => setTemplatesOpen((o) => !o)}>
          Mallar
        </button>
        <button id="b5">Släng</button>
      </div>
    </div>
  );
}

function Page() {
  return (
    <div data-ui="v2" style={{ padding: 16 }}>
      <Composer />
      <div style={{ display: "flex", gap: 8 }}>
        <Source
          id="src-attachment"
          type={ATTACHMENT_DRAG_TYPE}
          data={JSON.stringify({ accountId: "a", messageId: "m", attachmentDbId: "x", providerAttachmentId: null, filename: "a.pdf", mimeType: null, size: 1 })}
        />
        <Source id="src-text" type="text/plain" data="Hej" />
        <Source id="src-thread" type={THREAD_DRAG_TYPE} data='{"threadIds":["t-1"]}' />
      </div>
      <DropTarget />
    </div>
  );
}

createRoot(document.body.appendChild(document.createElement("div"))).render(
  <CatalogueProvider>
    <Page />
  </CatalogueProvider>,
);
