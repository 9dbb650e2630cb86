import { useT } from "../../../locales";

export interface AiInlineErrorProps {
  /** The failure's text; nothing is shown without one. */
  text: string | null;
  onHide: () => void;
}

/** An AI failure under its button; a click hides it. */
export function AiInlineError({ text, onHide }: AiInlineErrorProps) {
  const t = useT();
  if (!text) return null;
  return (
    <div className="v2-ai-inline-error v2-anim-in" role="alert" title={t("hER9vT")} onClick={onHide}>
      {text}
    </div>
  );
}
