/**
 * A page for the browser tests of the composers' helpers: the real editor wired as a composer wires
 * it, with the ";;" template list, the AI rewrite menu, the draft button and the undo banner, driven
 * through `window.assistPage`. The AI layer is the page's own unless the case asks for the real one.
 */
import type { Editor } from "@tiptap/core";
import { useRef, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { CatalogueProvider } from "../../locales";
import "../frame/styles";
import { AiInlineError } from "./ai/AiInlineError";
import { AiRewriteMenu } from "./ai/AiRewriteMenu";
import { AiUndoBanner } from "./ai/AiUndoBanner";
import type { AiRewriteMode } from "./ai/aiRewrite";
import { useAiAssist, type AiDraftRequest, type AiRewriter } from "./ai/useAiAssist";
import { useAiUndo } from "./ai/useAiUndo";
import { RichTextEditor, type RichTextEditorHandle } from "./editor/RichTextEditor";
import { SnippetList } from "./snippets/SnippetList";
import { fillSnippetFirstName, type Snippet, templateToSnippet } from "./snippets/snippetText";
import { useSnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import { routeHostCallsToTest } from "../../testing/testHostPage";

// The real AI layer reads its settings through the host, which the test lends the page.
routeHostCallsToTest();

/** A stored template as the composers' snippet list gets it. */
export interface TemplateRow {
  id: string;
  name: string;
  shortcut: string | null;
  body_html: string;
}

export interface AssistMountOptions {
  /** Templates, made snippets as the template list makes them, then `plainSnippets`. */
  templates?: TemplateRow[];
  plainSnippets?: Snippet[];
  firstName?: string;
  defaultValue?: string;
  /** The real AI layer (no provider set up, settings from the test's host) instead of the page's. */
  realAi?: boolean;
  /** The rewrite menu stays open while its mode runs (composers close it). */
  keepMenu?: boolean;
}

/** What the page's AI layer answers next: a text, or a failure with this message. */
export type AiAnswer = { text: string } | { fail: string };

export interface AssistPage {
  mount(options?: AssistMountOptions): void;
  html(): string;
  /** The autocomplete's state as the host sees it. */
  state(): { open: boolean; query: string | null; activeIdx: number; rows: string[] };
  setOpen(open: boolean): void;
  /** Sets what the AI layer answers; with `hold` the answer waits for `release`. */
  answer(answer: AiAnswer, hold?: boolean): void;
  release(): void;
  aiCalls: string[][];
  draftRequests: AiDraftRequest[];
  runDraft(): Promise<void>;
  editor(): Editor | null;
}

declare global {
  interface Window {
    assistPage: AssistPage;
  }
}

let next: AiAnswer = { text: "" };
let held: { resolve: () => void; promise: Promise<void> } | null = null;
const aiCalls: string[][] = [];
const draftRequests: AiDraftRequest[] = [];

async function answerNow(call: string[]): Promise<string> {
  aiCalls.push(call);
  if (held) await held.promise;
  const answer = next;
  if ("fail" in answer) throw new Error(answer.fail);
  return answer.text;
}

const pageRewriter: AiRewriter = {
  proofreadText: (html) => answerNow(["proofreadText", html]),
  retone: (html, mode) => answerNow(["retone", html, mode]),
};

interface Wiring {
  state: AssistPage["state"];
  setOpen: AssistPage["setOpen"];
  runDraft: AssistPage["runDraft"];
  editor: Editor | null;
}
const wiring: { current: Wiring | null } = { current: null };
const handle: { current: RichTextEditorHandle | null } = { current: null };

function Composer({ snippets, firstName = "Anna", defaultValue = "", realAi = false, keepMenu = false }: Omit<AssistMountOptions, "templates" | "plainSnippets"> & { snippets: Snippet[] }) {
  const editorHandle = useRef<RichTextEditorHandle>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const auto = useSnippetAutocomplete(editor, snippets);
  const undo = useAiUndo();
  const ai = useAiAssist({ target: () => editorHandle.current, undo, rewriter: realAi ? undefined : pageRewriter });
  const accept = (snippet: Snippet) => auto.acceptAt(fillSnippetFirstName(snippet, firstName));
  const runDraft = () =>
    ai.draft(
      async (request) => {
        draftRequests.push(request);
        return answerNow(["draft"]);
      },
      { subject: "  Offert  ", recipients: ["anna@example.com"] },
    );
  const choose = (mode: AiRewriteMode) => {
    if (!keepMenu) setMenuOpen(false);
    void ai.rewrite(mode);
  };

  wiring.current = {
    state: () => ({ open: auto.open, query: auto.query, activeIdx: auto.activeIdx, rows: auto.filtered.map((s) => s.label) }),
    setOpen: (open) => flushSync(() => auto.setOpen(open)),
    runDraft,
    editor,
  };
  handle.current = editorHandle.current;

  return (
    <div data-ui="v2" style={{ position: "fixed", inset: 0, padding: 16, background: "var(--v2-bg)" }}>
      <AiUndoBanner state={undo.state} onUndo={ai.undoChange} onDismiss={undo.clear} />
      <RichTextEditor
        ref={(h) => {
          editorHandle.current = h;
          handle.current = h;
        }}
        defaultValue={defaultValue}
        showToolbar={false}
        onReady={setEditor}
        onChange={() => undo.noteUserEdit()}
        onKeyDown={(event) => auto.onEditorKeyDown(event, accept)}
      />
      <div style={{ position: "relative", marginTop: 320, display: "flex", gap: 8 }}>
        <div style={{ position: "relative" }}>
          <button type="button" id="templates" onClick={() => auto.setOpen(!auto.open)}>
            Templates
          </button>
          {auto.open && (
            <div style={{ position: "absolute", bottom: "calc(100% + 6px)", left: 0 }}>
              <SnippetList
                snippets={snippets}
                filtered={auto.filtered}
                query={auto.query}
                activeIdx={auto.activeIdx}
                onActiveIdx={auto.setActiveIdx}
                onPick={accept}
              />
            </div>
          )}
        </div>
        <div style={{ position: "relative" }}>
          <button type="button" id="rewrite" disabled={ai.runningMode !== null} aria-busy={ai.runningMode !== null} onClick={() => setMenuOpen((o) => !o)}>
            Rewrite
          </button>
          {menuOpen && (
            <div style={{ position: "absolute", bottom: "calc(100% + 6px)", left: 0 }}>
              <AiRewriteMenu runningMode={ai.runningMode} onChoose={choose} />
            </div>
          )}
          <div id="rewrite-error">
            <AiInlineError text={ai.rewriteError} onHide={ai.clearRewriteError} />
          </div>
        </div>
        <div style={{ position: "relative" }}>
          <button type="button" id="draft" disabled={ai.draftBusy} onClick={() => void runDraft()}>
            Draft
          </button>
          <div id="draft-error">
            <AiInlineError text={ai.draftError} onHide={ai.clearDraftError} />
          </div>
        </div>
      </div>
    </div>
  );
}

const container = document.createElement("div");
document.body.appendChild(container);
let root: Root | null = null;

const wired = (): Wiring => {
  if (!wiring.current) throw new Error("nothing is mounted");
  return wiring.current;
};

window.assistPage = {
  mount(options = {}) {
    root?.unmount();
    aiCalls.length = 0;
    draftRequests.length = 0;
    next = { text: "" };
    held = null;
    root = createRoot(container);
    flushSync(() =>
      root?.render(
        <CatalogueProvider>
          <Composer {...options} snippets={[...(options.templates ?? []).map(templateToSnippet), ...(options.plainSnippets ?? [])]} />
        </CatalogueProvider>,
      ),
    );
  },
  html: () => handle.current?.getHTML() ?? "",
  state: () => wired().state(),
  setOpen: (open) => wired().setOpen(open),
  answer(answer, hold = false) {
    next = answer;
    if (hold) {
      let resolve!: () => void;
      const promise = new Promise<void>((r) => (resolve = r));
      held = { resolve, promise };
    } else held = null;
  },
  release() {
    held?.resolve();
    held = null;
  },
  aiCalls,
  draftRequests,
  runDraft: () => wired().runDraft(),
  editor: () => wired().editor,
};
