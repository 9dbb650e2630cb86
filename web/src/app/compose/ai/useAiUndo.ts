import { useCallback, useEffect, useRef, useState } from "react";

/** What an AI change can be undone to: the editor's HTML before it, and the banner's text. */
export interface AiUndoOffer {
  snapshot: string;
  label: string;
}

export interface AiUndo {
  state: AiUndoOffer | null;
  /** Records a new offer, replacing an older one, and starts its lifetime. */
  capture: (snapshot: string, label: string) => void;
  clear: () => void;
  /** For the editor's change notification: once the user edits, the snapshot would undo their typing too. */
  noteUserEdit: () => void;
}

export const AI_UNDO_LIFETIME_MS = 60_000;

/** The one-step undo a composer offers after an AI change, for a limited time. */
export function useAiUndo(lifetimeMs: number = AI_UNDO_LIFETIME_MS): AiUndo {
  const [state, setState] = useState<AiUndoOffer | null>(null);
  const offered = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lifetime = useRef(lifetimeMs);
  lifetime.current = lifetimeMs;

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const clear = useCallback(() => {
    stopTimer();
    offered.current = false;
    setState(null);
  }, [stopTimer]);

  const capture = useCallback(
    (snapshot: string, label: string) => {
      stopTimer();
      offered.current = true;
      setState({ snapshot, label });
      timer.current = setTimeout(() => {
        timer.current = null;
        offered.current = false;
        setState(null);
      }, lifetime.current);
    },
    [stopTimer],
  );

  // Called on every keystroke: without an offer it must cost nothing.
  const noteUserEdit = useCallback(() => {
    if (offered.current) clear();
  }, [clear]);

  useEffect(() => stopTimer, [stopTimer]);

  return { state, capture, clear, noteUserEdit };
}
