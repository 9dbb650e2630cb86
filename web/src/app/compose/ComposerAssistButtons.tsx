/**
 * The writing helpers of a composer's action bar: the templates button with its ";;" list, the AI
 * rewrite button with its menu, and the AI draft button. The quick reply and the reply window show
 * the same three, so they look and behave alike; each host keeps the open state of the rewrite
 * menu (its Escape handling needs to know) and closes its own other pop-ups through `onMenuOpen`.
 */
import { Loader2, PenLine, Sparkles, Wand2 } from "lucide-react";
import { useCallback, useRef } from "react";
import { useT } from "../../locales";
import { AiInlineError } from "./ai/AiInlineError";
import { AiRewriteMenu } from "./ai/AiRewriteMenu";
import type { AiAssist, AiDraftRequest, AiDraftWriter } from "./ai/useAiAssist";
import { useDismissOnOutside } from "./popoverHelpers";
import { SnippetList } from "./snippets/SnippetList";
import type { SnippetAutocomplete } from "./snippets/useSnippetAutocomplete";
import type { Snippet } from "./snippets/snippetText";

export interface ComposerAssistButtonsProps {
  /** The host editor's ";;" completion: the templates button opens and closes the same list. */
  auto: SnippetAutocomplete;
  /** Every snippet the composer has. */
  snippets: readonly Snippet[];
  /** Inserts a snippet; the host personalises it first. */
  onPickSnippet(snippet: Snippet): void;
  /** Without it the list has no "Manage templates". */
  onOpenTemplatesSettings?: () => void;
  ai: AiAssist;
  rewriteOpen: boolean;
  onRewriteOpenChange(open: boolean): void;
  /** Either button was pressed: the host closes its own pop-ups. */
  onMenuOpen?: () => void;
  /** Writes a draft; without it there is no draft button. */
  draftWriter?: AiDraftWriter;
  /** What the draft writer is told about the message. */
  draftRequest?: () => AiDraftRequest;
  /** The draft button's tooltip: the reply window and the quick reply word it differently. */
  draftTitle: string;
  /** Puts the caret back into the editor after the templates button took the press. */
  focusEditor(): void;
  iconSize: number;
}

const NO_DRAFT_DETAILS: AiDraftRequest = { subject: "", recipients: [] };

const keepEditorFocus = (event: { preventDefault(): void }) => event.preventDefault();

export function ComposerAssistButtons(props: ComposerAssistButtonsProps) {
  const { auto, ai, rewriteOpen, onRewriteOpenChange, onMenuOpen, draftWriter, iconSize } = props;
  const t = useT();
  const templatesAnchor = useRef<HTMLSpanElement>(null);
  const rewriteAnchor = useRef<HTMLSpanElement>(null);
  const closeRewrite = useCallback(() => onRewriteOpenChange(false), [onRewriteOpenChange]);
  useDismissOnOutside(auto.open, templatesAnchor, auto.close);
  useDismissOnOutside(rewriteOpen, rewriteAnchor, closeRewrite);

  const rewriting = ai.runningMode !== null;
  const manage = props.onOpenTemplatesSettings;

  return (
    <>
      <span ref={templatesAnchor} className="v2-compose-anchor">
        <button
          type="button"
          className={`v2-compose-icon-btn${auto.open ? " is-active" : ""}`}
          title={t("KHNUKK")}
          aria-label={t("atZL8n")}
          aria-haspopup="listbox"
          aria-expanded={auto.open}
          onMouseDown={keepEditorFocus}
          onClick={() => {
            onRewriteOpenChange(false);
            onMenuOpen?.();
            auto.setOpen(!auto.open);
            props.focusEditor();
          }}
        >
          <Sparkles size={iconSize} aria-hidden />
        </button>
        {auto.open && (
          <SnippetList
            className="v2-compose-menu"
            snippets={props.snippets}
            filtered={auto.filtered}
            query={auto.query}
            activeIdx={auto.activeIdx}
            onActiveIdx={auto.setActiveIdx}
            onPick={props.onPickSnippet}
            onManage={
              manage
                ? () => {
                    auto.close();
                    manage();
                  }
                : undefined
            }
          />
        )}
      </span>
      <span ref={rewriteAnchor} className="v2-compose-anchor">
        <button
          type="button"
          className={`v2-compose-icon-btn${rewriteOpen ? " is-active" : ""}`}
          title={t("UKCran")}
          aria-label={t("jitTwN")}
          aria-haspopup="menu"
          aria-expanded={rewriteOpen}
          aria-busy={rewriting}
          disabled={rewriting}
          onClick={() => {
            auto.close();
            onMenuOpen?.();
            onRewriteOpenChange(!rewriteOpen);
          }}
        >
          {rewriting ? <Loader2 size={iconSize} className="v2-spin" aria-hidden /> : <Wand2 size={iconSize} aria-hidden />}
        </button>
        {rewriteOpen && (
          <div className="v2-compose-menu">
            <AiRewriteMenu
              runningMode={ai.runningMode}
              onChoose={(mode) => {
                onRewriteOpenChange(false);
                void ai.rewrite(mode);
              }}
            />
          </div>
        )}
        <AiInlineError text={ai.rewriteError} onHide={ai.clearRewriteError} />
      </span>
      {draftWriter && (
        <span className="v2-compose-anchor">
          <button
            type="button"
            className="v2-compose-icon-btn"
            title={props.draftTitle}
            aria-label={t("p63xkq")}
            aria-busy={ai.draftBusy}
            disabled={ai.draftBusy}
            onClick={() => void ai.draft(draftWriter, props.draftRequest?.() ?? NO_DRAFT_DETAILS)}
          >
            {ai.draftBusy ? <Loader2 size={iconSize} className="v2-spin" aria-hidden /> : <PenLine size={iconSize} aria-hidden />}
          </button>
          <AiInlineError text={ai.draftError} onHide={ai.clearDraftError} />
        </span>
      )}
    </>
  );
}
