import { Check, Undo2 } from "lucide-react";
import { useEffect, useRef } from "react";
import { useT } from "../../locales";

export interface UndoBarProps {
  durationMs: number;
  onUndo(): void;
  onComplete(): void;
}
export type UndoSendBarProps = UndoBarProps;

/**
 * "Message sent" with an Undo button while a staged send waits. The countdown belongs to the bar:
 * it starts on mount and again only when `durationMs` changes, so an owner swapping callbacks mid-way
 * keeps the running countdown, and removing the bar (after Undo) means the send never completes.
 */
export function UndoBar({ durationMs, onUndo, onComplete }: UndoBarProps) {
  const t = useT();
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  useEffect(() => {
    const timer = window.setTimeout(() => completeRef.current(), durationMs);
    return () => window.clearTimeout(timer);
  }, [durationMs]);

  return (
    <div className="v2-undo-bar" role="status">
      <Check size={14} style={{ color: "var(--v2-accent)" }} aria-hidden />
      <span className="v2-t-md">{t("msCtfu")}</span>
      <button type="button" className="v2-btn v2-btn-outline" onClick={onUndo}>
        <Undo2 size={13} aria-hidden />
        {t("HBtRlh")}
        <span className="v2-kbd">Z</span>
      </button>
    </div>
  );
}
export const UndoSendBar = UndoBar;
