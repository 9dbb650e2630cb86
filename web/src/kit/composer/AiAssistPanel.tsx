import type { Editor } from "@tiptap/core";
import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { useComposerStore } from "../../stores/composerStore";
import { composeFromPrompt, generateReply, isAiAvailable, transformText, type TransformMode } from "./aiServices";
import { isEditorHtmlEmpty, replaceEditorHtml } from "./composerEditor";

export interface AiAssistPanelProps {
  editor: Editor | null;
  isReplyMode: boolean;
  threadMessages?: string[];
}

const TRANSFORMS: Array<{ label: string; mode: TransformMode }> = [
  { label: "Improve", mode: "improve" },
  { label: "Shorter", mode: "shorten" },
  { label: "Formal", mode: "formalize" },
];

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

/** Writes or rewrites the message with the AI layer; nothing at all while AI is unavailable. */
export function AiAssistPanel({ editor, isReplyMode, threadMessages = [] }: AiAssistPanelProps) {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [instruction, setInstruction] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    isAiAvailable().then(
      (yes) => current && setAvailable(yes),
      () => current && setAvailable(false),
    );
    return () => {
      current = false;
    };
  }, []);

  if (!available || !editor) return null;

  const run = async (request: () => Promise<string>, fallback: string, clearInstruction: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const html = await request();
      replaceEditorHtml(editor, html);
      useComposerStore.getState().setBodyHtml(editor.getHTML());
      if (clearInstruction) setInstruction("");
    } catch (e) {
      setError(messageOf(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const canGenerate = isReplyMode ? threadMessages.length > 0 : instruction.trim() !== "";
  const generate = () => {
    if (!canGenerate) return;
    const trimmed = instruction.trim();
    void run(
      () => (isReplyMode ? generateReply(threadMessages, trimmed === "" ? undefined : trimmed) : composeFromPrompt(trimmed)),
      "AI generation failed",
      true,
    );
  };
  const transform = (mode: TransformMode) => {
    const html = editor.getHTML();
    if (isEditorHtmlEmpty(html)) return;
    void run(() => transformText(html, mode), "AI transform failed", false);
  };

  return (
    <div className="kc-ai-panel">
      <div className="kc-ai-head">
        <Sparkles size={12} /> AI Assist
      </div>
      <div className="kc-ai-row">
        <input
          className="kc-input"
          value={instruction}
          disabled={busy}
          placeholder={isReplyMode ? "Instructions for reply (optional)..." : "Describe what to write..."}
          onChange={(e) => setInstruction(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              generate();
            }
          }}
        />
        <button type="button" className="kc-button kc-button-primary" disabled={busy || !canGenerate} onClick={generate}>
          {busy ? "..." : isReplyMode ? "Generate Reply" : "Generate"}
        </button>
      </div>
      <div className="kc-ai-row">
        <span>Transform:</span>
        {TRANSFORMS.map((t) => (
          <button key={t.mode} type="button" className="kc-button" disabled={busy} onClick={() => transform(t.mode)}>
            {t.label}
          </button>
        ))}
      </div>
      {error && <div className="kc-error">{error}</div>}
    </div>
  );
}
