/**
 * A page for the editor's browser tests, its Chromium 102 proof in the desktop web view and its
 * typing benchmark: the real editor and style sheet, mounted and driven through `window.editorPage`.
 */
import { createRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { i18n } from "../../../locales";
import "../../frame/styles";
import type { Editor } from "@tiptap/core";
import { useAiUndo } from "../ai/useAiUndo";
import { useComposerBody, useDraftAutosave } from "../composerParts";
import { armRichPaste, RichTextEditor, type RichTextEditorHandle } from "./RichTextEditor";

export interface MountOptions {
  defaultValue?: string;
  /** Whether Ctrl+Enter has a host callback. */
  withSubmit?: boolean;
  withSubmitSchedule?: boolean;
  showToolbar?: boolean;
  /** A plain contenteditable holding `defaultValue` instead of the editor (the typing floor). */
  plain?: boolean;
  /** `onChange` as a composer wires it (its state set on every change) instead of the log. */
  composerState?: boolean;
  /** The editor with no callbacks at all. */
  bare?: boolean;
}

export interface EditorPageLog {
  changes: { html: string; text: string }[];
  submits: number;
  scheduled: number;
  keys: string[];
  focus: number;
  blur: number;
  ready: number;
}

export interface EditorPage {
  mount(options?: MountOptions): void;
  handle(): RichTextEditorHandle;
  log: EditorPageLog;
  /** The editable element. */
  editable(): HTMLElement;
  /** Resolves after `count` animation frames. */
  frames(count: number): Promise<void>;
  /** What the edit menu's "paste with formatting" does before its paste. */
  armRichPaste(): void;
  /** Key press to the first task after the next frame, per key typed since the last call (ms). */
  takeKeyLatencies(): number[];
  /**
   * Resolves once `count` key latencies wait to be taken. Resolved from the task that records a
   * latency rather than polled per frame: a poll's frames have nothing to draw, and after such a
   * frame Chromium holds the next one until a whole frame interval has passed, so a key pressed
   * then would wait for it and be timed with a vsync the benchmark means to leave out.
   */
  latenciesTaken(count: number): Promise<void>;
  /** Puts the caret at the start of the text and focuses it. */
  caretToStart(): void;
  /** Puts real data on the system clipboard; `image` adds a small PNG. */
  setClipboard(data: { text?: string; html?: string; image?: boolean }): Promise<void>;
}

declare global {
  interface Window {
    editorPage: EditorPage;
  }
}

function emptyLog(): EditorPageLog {
  return { changes: [], submits: 0, scheduled: 0, keys: [], focus: 0, blur: 0, ready: 0 };
}

function smallPng(): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = 8;
  canvas.height = 8;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = "#b4522a";
    context.fillRect(0, 0, 8, 8);
  }
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no PNG"))), "image/png"));
}

// The composers' autosave waits this long after the last change.
const AUTOSAVE_REST_MS = 1500;

// The composers' own body wiring: the body's state, the AI undo an edit ends and the autosave each
// change reschedules (with nothing to write, as the page has no host). The opening body is the
// editor's default value here, so the hook does not set it again over the caret a caller placed.
function ComposerLikeEditor({ defaultValue }: { defaultValue: string }) {
  const [editor, setEditor] = useState<Editor | null>(null);
  const undo = useAiUndo();
  const body = useComposerBody("", editor, handleRef, undo.noteUserEdit);
  useDraftAutosave(true, AUTOSAVE_REST_MS, [body.changes], () => undefined);
  return (
    <div className={body.hasText ? "v2-bench-body has-text" : "v2-bench-body"}>
      <RichTextEditor ref={handleRef} defaultValue={defaultValue} onReady={setEditor} onChange={body.onChange} />
    </div>
  );
}

const latencies: number[] = [];
let latencyWaiters: { count: number; resolve: () => void }[] = [];
document.addEventListener(
  "keydown",
  (event) => {
    const pressed = event.timeStamp;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        latencies.push(performance.now() - pressed);
        const due = latencyWaiters.filter((waiter) => latencies.length >= waiter.count);
        latencyWaiters = latencyWaiters.filter((waiter) => latencies.length < waiter.count);
        for (const waiter of due) waiter.resolve();
      };
      channel.port2.postMessage(null);
    });
  },
  true,
);

const handleRef = createRef<RichTextEditorHandle>();
const host = document.createElement("div");
host.id = "pane";
host.style.cssText = "width:640px;height:480px;overflow:auto";
document.body.appendChild(host);
let root: Root | null = null;

const page: EditorPage = {
  log: emptyLog(),
  mount(options = {}) {
    root?.unmount();
    root = createRoot(host);
    const log = emptyLog();
    page.log = log;
    const content = options.bare ? (
      <RichTextEditor ref={handleRef} defaultValue={options.defaultValue} />
    ) : options.composerState ? (
      <ComposerLikeEditor defaultValue={options.defaultValue ?? ""} />
    ) : options.plain ? (
      <div
        className="v2-tiptap-content v2-dariv-editor"
        contentEditable
        suppressContentEditableWarning
        dangerouslySetInnerHTML={{ __html: options.defaultValue ?? "" }}
      />
    ) : (
      <RichTextEditor
        ref={handleRef}
        defaultValue={options.defaultValue}
        placeholder="Write something"
        showToolbar={options.showToolbar}
        onChange={(html, text) => log.changes.push({ html, text })}
        onSubmit={options.withSubmit ? () => (log.submits += 1) : undefined}
        onSubmitSchedule={options.withSubmitSchedule ? () => (log.scheduled += 1) : undefined}
        onKeyDown={(event) => {
          log.keys.push([event.ctrlKey && "Ctrl", event.shiftKey && "Shift", event.key].filter(Boolean).join("+"));
          return false;
        }}
        onFocus={() => (log.focus += 1)}
        onBlur={() => (log.blur += 1)}
        onReady={() => (log.ready += 1)}
      />
    );
    flushSync(() => root?.render(content));
  },
  handle() {
    if (!handleRef.current) throw new Error("the editor is not mounted");
    return handleRef.current;
  },
  editable() {
    const element = host.querySelector<HTMLElement>("[contenteditable]");
    if (!element) throw new Error("no editable element");
    return element;
  },
  armRichPaste,
  takeKeyLatencies: () => latencies.splice(0),
  latenciesTaken: (count) =>
    latencies.length >= count ? Promise.resolve() : new Promise((resolve) => latencyWaiters.push({ count, resolve })),
  caretToStart() {
    const editor = handleRef.current?.getEditor();
    if (editor) {
      editor.commands.focus("start");
      return;
    }
    const editable = page.editable();
    editable.focus();
    const first = document.createTreeWalker(editable, NodeFilter.SHOW_TEXT).nextNode();
    const range = document.createRange();
    range.setStart(first ?? editable, 0);
    range.collapse(true);
    window.getSelection()?.removeAllRanges();
    window.getSelection()?.addRange(range);
  },
  async setClipboard({ text, html, image }) {
    const parts: Record<string, Blob> = {};
    if (text !== undefined) parts["text/plain"] = new Blob([text], { type: "text/plain" });
    if (html !== undefined) parts["text/html"] = new Blob([html], { type: "text/html" });
    if (image) parts["image/png"] = await smallPng();
    await navigator.clipboard.write([new ClipboardItem(parts)]);
  },
  frames(count) {
    return new Promise((resolve) => {
      const step = (left: number) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(count);
    });
  },
};

i18n.activate("en");
window.editorPage = page;
