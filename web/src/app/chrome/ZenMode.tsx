import { X } from "lucide-react";
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { holdBackRemoteContent, sanitizeMailFragment, serializeFragment } from "../../kit/sanitize/sanitizeHtml";
import { useT } from "../../locales";
import type { V2Thread } from "../list/useV2Threads";
import { handleMailLinkClick } from "../reading/cardBody";
import { cleanMailBody, stripFirstContactSafetyTip } from "../reading/mailBody";
import { useMailCard } from "../reading/useMailCard";
import { useRemoteContentGate } from "../reading/useRemoteContentGate";
import type { V2Message } from "../reading/useThreadMessages";
import { formatFullDate } from "../shared/helpers";
import { useKeyBindings, type KeyMap } from "./useKeyBindings";

export interface ZenModeProps {
  thread: V2Thread;
  messages: V2Message[];
  onClose(): void;
}
export type ZenReaderProps = ZenModeProps;

/**
 * A body as zen shows it: the whole mail, quoted history included. Its style sheets are confined to
 * its own box (`scope`) before the sanitiser sees them, as in the reading pane: zen fills the
 * window, and an unconfined `body{display:none}` in a mail would blank all of it, or every other
 * message of the conversation. Remote content waits behind the same gate as in the reading pane,
 * so opening zen is not a way round a blocked tracking image.
 */
function zenBodyHtml(bodyHtml: string, remoteAllowed: boolean, scope: string): string {
  const scoped = cleanMailBody(stripFirstContactSafetyTip(bodyHtml), { honourMarks: false, keepQuoted: true, scope });
  const fragment = sanitizeMailFragment(scoped.html);
  if (!remoteAllowed) holdBackRemoteContent(fragment);
  return serializeFragment(fragment);
}

function ZenMessage({ message, remoteAllowed }: { message: V2Message; remoteAllowed: boolean }) {
  const card = useMailCard();
  const html = useMemo(() => zenBodyHtml(message.bodyHtml, remoteAllowed, card.scope), [message.bodyHtml, remoteAllowed, card.scope]);
  const sender = message.from.name?.trim() || message.from.email;
  return (
    <article className="v2-zen-message">
      <div className="v2-t-sm v2-zen-meta">
        <strong>{sender}</strong>
        {" · "}
        {formatFullDate(message.date)}
      </div>
      <div
        className="v2-mail-body"
        {...card.attributes}
        onClick={handleMailLinkClick}
        onAuxClick={handleMailLinkClick}
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </article>
  );
}

/**
 * Gives an overlay the focus while it is shown, so the keyboard scrolls it, and hands the focus back
 * to where it was when the overlay goes, unless the reader has put it somewhere else meanwhile.
 */
export function useFocusWhileShown(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const overlay = ref.current;
    if (!overlay) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    overlay.focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      const lostWithOverlay = now === null || now === document.body || overlay.contains(now);
      if (before?.isConnected && lostWithOverlay) before.focus({ preventScroll: true });
    };
  }, [ref]);
}

/** The open conversation over the whole window, nothing but its messages. */
export function ZenMode({ thread, messages, onClose }: ZenModeProps) {
  const t = useT();
  const gate = useRemoteContentGate(thread.accountId, thread.id, messages);
  // The frame's "z" opens zen; this one, outside text fields, closes it. Escape closes it from anywhere.
  const keys = useMemo<KeyMap>(() => {
    const close = (event: KeyboardEvent) => {
      event.preventDefault();
      onClose();
    };
    return { "global:Escape": close, z: close };
  }, [onClose]);
  useKeyBindings(keys);
  const dialog = useRef<HTMLDivElement>(null);
  useFocusWhileShown(dialog);

  return (
    <div ref={dialog} className="v2-zen" role="dialog" aria-modal="true" aria-label={t("-ogGCZ")} tabIndex={-1}>
      <button type="button" className="v2-btn v2-btn-ghost v2-zen-close" title={t("UdxVF0")} aria-label={t("UdxVF0")} onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
      <div className="v2-zen-column">
        <h1 className="v2-t-lg v2-zen-subject">{thread.subjectNormalized}</h1>
        {messages.map((message) => (
          <ZenMessage key={message.id} message={message} remoteAllowed={gate.remoteAllowed(message)} />
        ))}
      </div>
    </div>
  );
}

export const ZenReader = ZenMode;
