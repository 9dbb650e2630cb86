import { ChevronUp, Ellipsis } from "lucide-react";
import { useMemo, useState } from "react";
import { useT } from "../../../locales";
import { holdBackRemoteContent, sanitizeMailFragment } from "../../../kit/sanitize/sanitizeHtml";
import { replaceCidReferencesIn } from "../../reading/mailBody";
import { useInlineImages } from "../../reading/useInlineImages";
import type { ThreadMessage } from "../../reading/useThreadMessages";

/** What the quote reads of the answered message. */
export interface QuotedOriginalSource {
  bodyHtml: string | null;
  bodyText: string | null;
  fullDateLabel: string | null;
  dateLabel: string | null;
  fromName: string | null;
  fromEmail: string;
}

export interface QuotedOriginalProps {
  orig: QuotedOriginalSource;
  accountId: string | null;
  /** The answered message, for its inline images; null when there is none to show. */
  message: ThreadMessage | null;
  mode: "reply" | "replyAll" | "forward";
}

/** The answered mail under a reply or forward, sanitised, with its inline images in place. */
export function quotedHtml(bodyHtml: string, images: ReadonlyMap<string, string>): string {
  // The images go in after the sanitiser, into its inert nodes, so nothing is parsed live in between.
  const fragment = sanitizeMailFragment(bodyHtml);
  // A quote is a preview only: opening a reply must not tell a tracker the mail was read again, so
  // remote images and styles stay held back here whatever the reading pane was allowed.
  holdBackRemoteContent(fragment);
  replaceCidReferencesIn(fragment, images);
  const holder = document.createElement("div");
  holder.appendChild(fragment);
  return holder.innerHTML;
}

/** The collapsible original message under a reply or forward. It starts expanded. */
export function QuotedOriginal({ orig, accountId, message, mode }: QuotedOriginalProps) {
  const t = useT();
  const [expanded, setExpanded] = useState(true);
  const images = useInlineImages(accountId, message);
  const html = useMemo(() => (orig.bodyHtml ? quotedHtml(orig.bodyHtml, images) : null), [orig.bodyHtml, images]);

  if (!expanded) {
    const label = mode === "forward" ? t("p6ilq7") : t("gA0XeG");
    return (
      <button type="button" className="v2-quoted-pill" title={label} aria-label={label} onClick={() => setExpanded(true)}>
        <Ellipsis size={14} aria-hidden />
      </button>
    );
  }
  const when = orig.fullDateLabel || orig.dateLabel || "";
  const who = orig.fromName || orig.fromEmail;
  return (
    <div className="v2-quoted">
      <div className="v2-quoted-head">
        <button type="button" className="v2-btn v2-btn-ghost v2-quoted-hide" title={t("hKyizC")} onClick={() => setExpanded(false)}>
          <ChevronUp size={13} aria-hidden />
          {t("hKyizC")}
        </button>
        <span className="v2-quoted-line">{t("LZR2_P", { 0: when, 1: who })}</span>
      </div>
      {html !== null ? (
        <div className="v2-quoted-body" dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <div className="v2-quoted-body v2-quoted-text">{orig.bodyText ?? ""}</div>
      )}
    </div>
  );
}
