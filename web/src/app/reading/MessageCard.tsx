/**
 * One message of an open conversation: a one-line collapsed card for earlier messages, or the
 * whole message with its header, recipients, attachments and body.
 */
import { Fragment, useEffect, useMemo, useState, type CSSProperties, type KeyboardEvent } from "react";
import { AuthBadge, parseAuthResults } from "../../kit/AuthBadge";
import { useT } from "../../locales";
import { Avatar } from "../shared/Avatar";
import { formatFullDate } from "../shared/helpers";
import { AttachmentStrip } from "./AttachmentStrip";
import { handleMailLinkClick, renderCardBody } from "./cardBody";
import { InvitationCard } from "./InvitationCard";
import { ImageContextMenu, imageMenuFromContextMenu, type ImageMenuState } from "./ImageContextMenu";
import type { MessagePerson, ThreadMessage } from "./threadMessages";
import { useDarkUi } from "../../kit/useDarkUi";
import { useInlineImages } from "./useInlineImages";
import { useMailCard } from "./useMailCard";

export interface MessageCardProps {
  message: ThreadMessage;
  /** The account the message belongs to; without it nothing is downloaded. */
  accountId?: string | null;
  isLatest: boolean;
  defaultCollapsed?: boolean;
  /** The thread was judged dangerous: attachments ask before they open. */
  threatFlagged?: boolean;
  /** Remote images and styles may load in the body. */
  remoteAllowed?: boolean;
  /** How many remote loads the body held back, for the pane's banner; told again when it changes. */
  onHeldBack?(messageId: string, count: number): void;
}

const DIM: CSSProperties = { color: "var(--v2-text-dim)" };
const MUTED: CSSProperties = { color: "var(--v2-text-muted)" };
const NORMAL: CSSProperties = { color: "var(--v2-text)" };

const QUOTED_TOGGLE: CSSProperties = {
  marginTop: 10,
  padding: "3px 10px",
  border: "1px dashed var(--v2-line-strong)",
  borderRadius: 4,
  background: "transparent",
  color: "var(--v2-text-muted)",
  fontSize: 12,
  cursor: "pointer",
};

const COLLAPSED_ROW: CSSProperties = { display: "flex", alignItems: "center", gap: 10, minWidth: 0, cursor: "pointer" };
const COLLAPSED_PREVIEW: CSSProperties = {
  flex: 1,
  minWidth: 0,
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
  color: "var(--v2-text-muted)",
  fontSize: 12.5,
};

function hasName(person: MessagePerson): person is MessagePerson & { name: string } {
  return !!person.name && person.name.trim() !== "" && person.name.trim().toLowerCase() !== person.email.trim().toLowerCase();
}

/** Recipients one after another; "—" when there are none. */
export function RecipientList({ recipients }: { recipients: readonly MessagePerson[] }) {
  if (recipients.length === 0) return <span style={DIM}>—</span>;
  return (
    <>
      {recipients.map((person, index) => (
        <Fragment key={`${index}:${person.email}`}>
          {index > 0 && <span style={DIM}>, </span>}
          {hasName(person) ? (
            <span>
              <span style={NORMAL}>{person.name}</span> <span style={MUTED}>{`<${person.email}>`}</span>
            </span>
          ) : (
            <span style={MUTED}>{person.email}</span>
          )}
        </Fragment>
      ))}
    </>
  );
}

function senderName(person: MessagePerson): string {
  return person.name && person.name.trim() !== "" ? person.name : person.email;
}

export function MessageCard({
  message,
  accountId,
  isLatest,
  defaultCollapsed = false,
  threatFlagged = false,
  remoteAllowed = false,
  onHeldBack,
}: MessageCardProps) {
  const [expanded, setExpanded] = useState(!defaultCollapsed);
  const expand = () => setExpanded(true);
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    // Space would scroll the pane.
    event.preventDefault();
    expand();
  };

  const when = formatFullDate(message.date);
  const name = senderName(message.from);

  if (!expanded) {
    return (
      <article
        className="v2-msg is-prior is-collapsed"
        role="button"
        tabIndex={0}
        aria-expanded={false}
        onClick={expand}
        onKeyDown={onKeyDown}
      >
        <div style={COLLAPSED_ROW}>
          <Avatar email={message.from.email} name={message.from.name ?? undefined} accountId={accountId ?? undefined} size="sm" />
          <strong style={{ flexShrink: 0 }}>{name}</strong>
          <span style={COLLAPSED_PREVIEW}>{message.preview.trim() !== "" ? message.preview : message.from.email}</span>
          <span className="v2-msg-head-time" title={when}>
            {when}
          </span>
        </div>
      </article>
    );
  }
  return (
    <ExpandedCard
      message={message}
      accountId={accountId}
      isLatest={isLatest}
      threatFlagged={threatFlagged}
      remoteAllowed={remoteAllowed}
      onHeldBack={onHeldBack}
      name={name}
      when={when}
    />
  );
}

interface ExpandedCardProps {
  message: ThreadMessage;
  accountId: string | null | undefined;
  isLatest: boolean;
  threatFlagged: boolean;
  remoteAllowed: boolean;
  onHeldBack: MessageCardProps["onHeldBack"];
  name: string;
  when: string;
}

// A component of its own so the inline images are asked for only once the card is open.
function ExpandedCard({ message, accountId, isLatest, threatFlagged, remoteAllowed, onHeldBack, name, when }: ExpandedCardProps) {
  const t = useT();
  const dark = useDarkUi();
  const [showQuoted, setShowQuoted] = useState(false);
  const [menu, setMenu] = useState<ImageMenuState | null>(null);
  const inlineImages = useInlineImages(accountId, message);
  const card = useMailCard();

  const body = useMemo(
    () => renderCardBody({ bodyHtml: message.bodyHtml, showQuoted, inlineImages, dark, remoteAllowed, scope: card.scope }),
    [message.bodyHtml, showQuoted, inlineImages, dark, remoteAllowed, card.scope],
  );

  const heldBack = body.heldBack;
  useEffect(() => {
    onHeldBack?.(message.id, heldBack);
  }, [onHeldBack, message.id, heldBack]);

  const fileAttachments = message.attachments.filter((a) => !a.isInline);
  const cc = message.cc ?? [];
  // Text the badge cannot read would leave an empty holder that still takes hover space.
  const authRaw = parseAuthResults(message.authRaw) ? message.authRaw : null;

  return (
    <article className={`v2-msg ${isLatest ? "is-latest" : "is-prior"}`}>
      <div className="v2-msg-head">
        <Avatar email={message.from.email} name={message.from.name ?? undefined} accountId={accountId ?? undefined} size="sm" />
        <div className="v2-msg-head-body">
          <div className="v2-msg-head-top">
            <strong>{name}</strong>
            <span className="v2-msg-head-email">{message.from.email}</span>
            {authRaw && (
              <span className="v2-auth-badge">
                <AuthBadge authResults={authRaw} />
              </span>
            )}
            <span className="v2-msg-head-time" title={when}>
              {when}
            </span>
          </div>
          <div className="v2-msg-head-row">
            <span className="v2-msg-head-label">{t("ckEf2U")}</span>
            <span className="v2-msg-head-value">
              <RecipientList recipients={message.to} />
            </span>
          </div>
          {cc.length > 0 && (
            <div className="v2-msg-head-row">
              <span className="v2-msg-head-label">{t("sjuyHY")}</span>
              <span className="v2-msg-head-value">
                <RecipientList recipients={cc} />
              </span>
            </div>
          )}
        </div>
      </div>
      <InvitationCard
        accountId={accountId}
        messageId={message.id}
        attachments={message.attachments}
        senderEmail={message.from.email}
        senderName={message.from.name}
        subject={message.subject}
      />
      {fileAttachments.length > 0 && accountId && (
        <AttachmentStrip accountId={accountId} messageId={message.id} attachments={fileAttachments} threatFlagged={threatFlagged} />
      )}
      <div
        className="v2-mail-body"
        {...card.attributes}
        onClick={handleMailLinkClick}
        onAuxClick={handleMailLinkClick}
        onContextMenu={(event) => {
          const at = imageMenuFromContextMenu(event);
          if (at) setMenu(at);
        }}
        dangerouslySetInnerHTML={{ __html: body.html }}
      />
      {body.hadQuoted && (
        <button type="button" className="v2-mail-quoted-toggle" style={QUOTED_TOGGLE} onClick={() => setShowQuoted((shown) => !shown)}>
          {showQuoted ? t("D9PoJn") : t("v2hQNB")}
        </button>
      )}
      {menu && <ImageContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </article>
  );
}
