import { Trans, useT } from "../../../locales";
import type { Snippet } from "./snippetText";

export interface SnippetListProps {
  /** Every snippet the composer has, to tell "none at all" from "none matching". */
  snippets: readonly Snippet[];
  /** The rows to show (`filtered` of the autocomplete). */
  filtered: readonly Snippet[];
  query: string | null;
  activeIdx: number;
  onActiveIdx: (index: number) => void;
  /** Inserts a row; the host personalises it first. */
  onPick: (snippet: Snippet) => void;
  /** Opens the template settings; without it the entry is not shown. */
  onManage?: () => void;
  className?: string;
}

/** The ";;" template list a composer shows above its templates button. */
export function SnippetList({ snippets, filtered, query, activeIdx, onActiveIdx, onPick, onManage, className }: SnippetListProps) {
  const t = useT();
  let body;
  if (snippets.length === 0) body = <div className="v2-snippet-empty">{t("L7VhJw")}</div>;
  else if (filtered.length === 0)
    body = (
      <div className="v2-snippet-empty">
        <Trans id="qo2nGf" values={{ 0: query ?? "" }} components={{ 0: <code /> }} />
      </div>
    );
  else
    body = filtered.map((snippet, index) => (
      <div
        key={snippet.id}
        role="option"
        aria-selected={index === activeIdx}
        className={`v2-menu-item v2-snippet-row${index === activeIdx ? " is-active" : ""}`}
        onMouseEnter={() => onActiveIdx(index)}
        // The editor keeps its caret: the snippet goes where the trigger was typed.
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => onPick(snippet)}
      >
        <span className="v2-snippet-label">{snippet.label}</span>
        <span className="v2-kbd">{snippet.trigger}</span>
      </div>
    ));
  return (
    <div className={`v2-popover v2-anim-in v2-snippet-list${className ? ` ${className}` : ""}`} role="listbox" aria-label={t("atZL8n")}>
      <div className="v2-snippet-rows">{body}</div>
      {onManage && (
        <button
          type="button"
          className="v2-menu-item v2-snippet-manage"
          onMouseDown={(event) => event.preventDefault()}
          onClick={onManage}
        >
          {t("8IPknL")}
        </button>
      )}
    </div>
  );
}
