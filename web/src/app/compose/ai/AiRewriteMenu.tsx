import { useT } from "../../../locales";
import { AI_REWRITE_MODES, type AiRewriteMode } from "./aiRewrite";

export interface AiRewriteMenuProps {
  /** The mode being rewritten in; every row is disabled meanwhile. */
  runningMode: AiRewriteMode | null;
  onChoose: (mode: AiRewriteMode) => void;
}

/** The rewrite modes as a menu above a composer's AI button. */
export function AiRewriteMenu({ runningMode, onChoose }: AiRewriteMenuProps) {
  const t = useT();
  return (
    <div className="v2-popover v2-anim-in v2-ai-rewrite-menu" role="menu">
      {AI_REWRITE_MODES.map(({ key, labelId }) => (
        <button
          key={key}
          type="button"
          role="menuitem"
          className="v2-menu-item"
          disabled={runningMode !== null}
          onClick={() => onChoose(key)}
        >
          {t(labelId)}
          {runningMode === key ? " …" : ""}
        </button>
      ))}
    </div>
  );
}
