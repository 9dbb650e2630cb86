/**
 * The rewrite and draft steps every composer runs on its editor, with their busy marks and inline
 * error texts. What the model answers enters the editor only through the editor's own parsing
 * (`setHTML` or its insert), so markup the editor does not know never reaches a sent message.
 */
import type { Editor } from "@tiptap/core";
import { useCallback, useRef, useState } from "react";
import { useT } from "../../../locales";
import { AI_DRAFT_LABEL, aiChangeLabel, aiErrorText, type AiRewriteMode } from "./aiRewrite";
import type { AiUndo } from "./useAiUndo";

/** The editor operations the AI steps use (a subset of the rich-text editor's handle). */
export interface AiEditorTarget {
  getHTML(): string;
  getText(): string;
  setHTML(html: string, options?: { silent?: boolean }): void;
  getEditor(): Editor | null | undefined;
}

/** The AI layer's rewriting calls. */
export interface AiRewriter {
  proofreadText(html: string): Promise<string>;
  retone(html: string, mode: Exclude<AiRewriteMode, "autocorrect">): Promise<string>;
}

/** What a composer's draft writer is given. */
export interface AiDraftRequest {
  subject: string;
  recipients: string[];
}

export type AiDraftWriter = (request: AiDraftRequest) => Promise<string>;

// The AI layer is large and most sessions never use it: it loads on the first rewrite.
const loadRewriter = (): Promise<AiRewriter> => import("../../../services/ai/rewrite");

export interface AiAssistOptions {
  /** The composer's editor, or null while it is not mounted. */
  target: () => AiEditorTarget | null;
  undo: Pick<AiUndo, "state" | "capture" | "clear">;
  /** Told about every failure (the compose window logs it). */
  onError?: (err: unknown) => void;
  /** Stands in for the AI layer. */
  rewriter?: AiRewriter;
}

export interface AiAssist {
  /** The mode being rewritten in, or null. */
  runningMode: AiRewriteMode | null;
  rewriteError: string | null;
  clearRewriteError: () => void;
  rewrite: (mode: AiRewriteMode) => Promise<void>;
  draftBusy: boolean;
  draftError: string | null;
  clearDraftError: () => void;
  draft: (writer: AiDraftWriter, request: AiDraftRequest) => Promise<void>;
  /** Puts the offer's snapshot back and withdraws the offer. */
  undoChange: () => void;
}

export function useAiAssist({ target, undo, onError, rewriter }: AiAssistOptions): AiAssist {
  const t = useT();
  const [runningMode, setRunningMode] = useState<AiRewriteMode | null>(null);
  const [rewriteError, setRewriteError] = useState<string | null>(null);
  const [draftBusy, setDraftBusy] = useState(false);
  const [draftError, setDraftError] = useState<string | null>(null);
  // Marks read by the steps themselves, so a second click before the next render does nothing.
  const rewriting = useRef(false);
  const drafting = useRef(false);

  const latest = useRef({ target, undo, onError, rewriter, t });
  latest.current = { target, undo, onError, rewriter, t };

  const failureText = (err: unknown): string => {
    latest.current.onError?.(err);
    return aiErrorText(err, latest.current.t("a_mGSn"));
  };

  const rewrite = useCallback(async (mode: AiRewriteMode) => {
    if (rewriting.current) return;
    setRewriteError(null);
    const editor = latest.current.target();
    if (!editor) return;
    const html = editor.getHTML();
    if (editor.getText().trim() === "") return;
    rewriting.current = true;
    setRunningMode(mode);
    try {
      const ai = latest.current.rewriter ?? (await loadRewriter());
      const result = mode === "autocorrect" ? await ai.proofreadText(html) : await ai.retone(html, mode);
      const now = latest.current.target();
      if (now && result.trim() !== "" && result !== html) {
        // First the text, then the offer: the replacement's own change notice would withdraw it.
        now.setHTML(result);
        latest.current.undo.capture(html, aiChangeLabel(mode));
      }
    } catch (err) {
      setRewriteError(failureText(err));
    } finally {
      rewriting.current = false;
      setRunningMode(null);
    }
  }, []);

  const draft = useCallback(async (writer: AiDraftWriter, request: AiDraftRequest) => {
    if (drafting.current) return;
    drafting.current = true;
    setDraftError(null);
    setDraftBusy(true);
    try {
      const text = await writer({ subject: request.subject.trim(), recipients: request.recipients });
      const editor = latest.current.target();
      if (editor && text.trim() !== "") {
        const snapshot = editor.getHTML();
        const live = editor.getEditor();
        if (live && !live.isDestroyed) {
          const blank = live.isEmpty || snapshot.trim() === "";
          live
            .chain()
            .focus("end")
            .insertContent(blank ? text : `<p></p>${text}`)
            .run();
        } else {
          editor.setHTML(text);
        }
        latest.current.undo.capture(snapshot, AI_DRAFT_LABEL);
      }
    } catch (err) {
      setDraftError(failureText(err));
    } finally {
      drafting.current = false;
      setDraftBusy(false);
    }
  }, []);

  const undoChange = useCallback(() => {
    const { undo: offer, target: current } = latest.current;
    if (!offer.state) return;
    current()?.setHTML(offer.state.snapshot);
    offer.clear();
  }, []);

  const clearRewriteError = useCallback(() => setRewriteError(null), []);
  const clearDraftError = useCallback(() => setDraftError(null), []);

  return { runningMode, rewriteError, clearRewriteError, rewrite, draftBusy, draftError, clearDraftError, draft, undoChange };
}
