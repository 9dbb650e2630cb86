import { Sparkles, Undo2, X } from "lucide-react";
import { useT } from "../../../locales";
import type { AiUndoOffer } from "./useAiUndo";

export interface AiUndoBannerProps {
  state: AiUndoOffer | null;
  onUndo: () => void;
  onDismiss: () => void;
}

/** The offer to take back the last AI change, shown above the composer's text. */
export function AiUndoBanner({ state, onUndo, onDismiss }: AiUndoBannerProps) {
  const t = useT();
  if (!state) return null;
  return (
    <div className="v2-ai-undo-banner v2-anim-in" role="status" aria-live="polite">
      <span className="v2-ai-undo-icon" aria-hidden>
        <Sparkles size={14} />
      </span>
      <span className="v2-ai-undo-label">{state.label}</span>
      <button type="button" className="v2-ai-undo-action" aria-label={t("BpdmJJ")} onClick={onUndo}>
        <Undo2 size={12} aria-hidden /> {t("HBtRlh")}
      </button>
      <button type="button" className="v2-ai-undo-dismiss" aria-label={t("hKyizC")} title={t("hKyizC")} onClick={onDismiss}>
        <X size={13} aria-hidden />
      </button>
    </div>
  );
}
