/**
 * The reading pane: the open conversation with its actions, counts, summary, warnings, the latest
 * message in full and the earlier ones folded, and the reply box or the hint to open it. The frame
 * owns selection, messages, the threat assessment and every action; this view shows and calls back.
 */
import {
  Archive,
  CalendarPlus,
  Clock,
  FolderInput,
  Focus,
  Forward,
  ImageOff,
  ListTodo,
  Mail,
  Paperclip,
  Reply,
  ReplyAll,
  ShieldAlert,
  SquareArrowOutUpRight,
  Trash2,
  TriangleAlert,
} from "lucide-react";
import { useCallback, useImperativeHandle, useRef, useState, type CSSProperties, type ReactNode, type Ref } from "react";
import { authAggregate } from "../../kit/AuthBadge";
import { Trans, useT, type MessageKey } from "../../locales";
import { buildReplyContext, generateReply } from "../../services/ai/replies";
import type { ThreatVerdict } from "../../services/safety/threatAnalysis";
import { useAccountStore } from "../../stores/accountStore";
import { UnsubscribeConfirm, type UnsubscribeConfirmHandle } from "../compose/controls/UnsubscribeConfirm";
import type { Snippet } from "../compose/snippets/snippetText";
import type { V2Thread } from "../list/useV2Threads";
import { Avatar } from "../shared/Avatar";
import { MessageCard } from "./MessageCard";
import { QuickReply, type QuickReplyHandle } from "../compose/QuickReply";
import type { MessagePerson } from "./threadMessages";
import { ThreadSummary } from "./ThreadSummary";
import type { V2Message } from "./useThreadMessages";
import { useRemoteContentGate } from "./useRemoteContentGate";
import { useThreadLabels } from "./useThreadLabels";

export type { ThreatVerdict };

/** What the frame can ask of the reading pane's inline reply. */
export interface MailViewHandle {
  /** Opens the inline reply and focuses its editor. */
  focus(): void;
  blur(): void;
  /** Opens the inline reply. */
  show(): void;
  /** Closes the inline reply. */
  hide(): void;
  /** Puts the unsubscribe chip, when the thread has one, into its question. */
  askUnsubscribe?(): void;
}

export type ReplyMode = "reply" | "replyAll" | "forward";

/** Asks the frame to open its snooze dialog instead of snoozing at once. */
export const SNOOZE_DIALOG_MODE = "__open_dialog__";

export interface MailViewProps {
  ref?: Ref<MailViewHandle>;
  thread: V2Thread | null;
  messages: V2Message[];
  accountId: string | null;
  replyRecipientsLabel: string;
  replyMode: "reply" | "replyAll";
  onArchive(): void;
  onTrash(): void;
  onMarkUnread(): void;
  onMove(): void;
  onSnooze(untilMs: number, label: string): void;
  onNewMeeting(): void;
  onCreateTask(): void;
  hasLinkedTask: boolean;
  threat: ThreatVerdict | null;
  onTrustSender?(): void;
  onReply(): void;
  onReplyAll(): void;
  onForward(): void;
  onOpenZen(): void;
  onOpenPopout?(): void;
  /** The unsubscribe request; a returned promise that rejects shows the failure on the chip. */
  onUnsubscribe(threadId: string): Promise<unknown> | void;
  onSend(bodyHtml: string, scheduleAt: number | null, reserved: undefined, extra: { replyAttachments: unknown[] }): void;
  onReplyFocusChange(focused: boolean): void;
  onReplyNavigateBack(): void;
  snippets: Snippet[];
  onOpenTemplatesSettings(): void;
  onAfterSend(action: string): void;
  onPromoteReply?(bodyHtml: string, attachments: unknown[]): void;
}

const KEYCAP = <kbd className="v2-kbd" />;

export function MailView(props: MailViewProps) {
  const { ref, thread } = props;
  const threadId = thread?.id ?? null;
  // The box belongs to the thread it was opened on: another thread starts closed.
  const [replyFor, setReplyFor] = useState<string | null>(null);
  const replyOpen = threadId !== null && replyFor === threadId;
  const quickReply = useRef<QuickReplyHandle | null>(null);
  const unsubscribeChip = useRef<UnsubscribeConfirmHandle | null>(null);

  const openReply = useCallback(() => setReplyFor(threadId), [threadId]);
  const closeReply = useCallback(() => setReplyFor(null), []);
  const openAndFocus = useCallback(() => {
    openReply();
    // The box mounts on this render; its editor exists on the next tick.
    setTimeout(() => quickReply.current?.focus(), 0);
  }, [openReply]);

  useImperativeHandle(
    ref,
    () => ({
      focus: openAndFocus,
      blur: () => quickReply.current?.blur(),
      show: openReply,
      hide: closeReply,
      askUnsubscribe: () => unsubscribeChip.current?.ask(),
    }),
    [openAndFocus, openReply, closeReply],
  );

  if (!thread) return <StartScreen />;
  if (props.messages.length === 0) return <div className="v2-mailview is-busy" aria-busy="true" />;
  return (
    <OpenThread
      {...props}
      thread={thread}
      replyOpen={replyOpen}
      quickReply={quickReply}
      unsubscribeChip={unsubscribeChip}
      onOpenReply={openAndFocus}
      onCloseReply={closeReply}
    />
  );
}

function StartScreen() {
  const t = useT();
  return (
    <div className="v2-mailview v2-mailview-start">
      <div className="v2-mailview-start-title">{t("BcBQrX")}</div>
      <div className="v2-mailview-start-hint">
        <Trans id="zoKIPk" components={{ 0: KEYCAP, 1: KEYCAP, 2: KEYCAP }} />
      </div>
    </div>
  );
}

interface OpenThreadProps extends MailViewProps {
  thread: V2Thread;
  replyOpen: boolean;
  quickReply: Ref<QuickReplyHandle>;
  unsubscribeChip: Ref<UnsubscribeConfirmHandle>;
  onOpenReply(): void;
  onCloseReply(): void;
}

function OpenThread(props: OpenThreadProps) {
  const { thread, messages, threat, replyOpen } = props;
  const accountId = thread.accountId || props.accountId;
  const gate = useRemoteContentGate(accountId, thread.id, messages);
  const labels = useThreadLabels(accountId, thread.id);

  const byDateDesc = [...messages].sort((a, b) => b.date - a.date);
  const newest = byDateDesc[0]!;
  const earlier = byDateDesc.slice(1);
  const oldest = byDateDesc[byDateDesc.length - 1]!;
  const flagged = threat?.level === "warn" || threat?.level === "danger";

  return (
    <div className="v2-mailview">
      <ActionBar {...props} />
      <Header thread={thread} messages={messages} accountId={accountId} />
      <div className="v2-mailview-scroll">
        {messages.length > 1 && <ThreadSummary accountId={accountId} threadId={thread.id} />}
        <Banners
          messages={messages}
          oldest={oldest}
          isSpam={labels?.includes("SPAM") ?? true}
          heldBackCount={gate.heldBackCount}
          onLoadImages={gate.loadImages}
          onAlwaysLoad={gate.alwaysLoadFromSenders}
          onUnsubscribe={() => props.onUnsubscribe(thread.id)}
          unsubscribeChip={props.unsubscribeChip}
        />
        {flagged && <ThreatBanner threat={threat!} onTrash={props.onTrash} onTrustSender={props.onTrustSender} />}
        <div className="v2-mailview-body">
          {earlier.length > 0 && <SectionDivider label={<LatestLabel />} />}
          <MessageCard
            key={newest.id}
            message={newest}
            accountId={accountId}
            isLatest
            threatFlagged={flagged}
            remoteAllowed={gate.remoteAllowed(newest)}
            onHeldBack={gate.onHeldBack}
          />
          {earlier.length > 0 && <SectionDivider label={<EarlierLabel count={earlier.length} />} muted />}
          {earlier.map((message) => (
            <MessageCard
              key={message.id}
              message={message}
              accountId={accountId}
              isLatest={false}
              defaultCollapsed
              threatFlagged={flagged}
              remoteAllowed={gate.remoteAllowed(message)}
              onHeldBack={gate.onHeldBack}
            />
          ))}
          <div className="v2-mailview-reply">
            {replyOpen ? (
              <ReplySlot {...props} accountId={accountId} newestId={newest.id} newestSender={newest.from} />
            ) : (
              <button type="button" className="v2-reply-hint" onClick={props.onOpenReply}>
                <Trans id="A5POiu" components={{ 0: KEYCAP, 1: KEYCAP }} />
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

function LatestLabel() {
  const t = useT();
  return <>{t("uS2j0H")}</>;
}

function EarlierLabel({ count }: { count: number }) {
  const t = useT();
  return <>{t("LxJiY1", { priorCount: count })}</>;
}

function ActionButton({ tip, label, onClick, children, style }: { tip: string; label?: string; onClick(): void; children: ReactNode; style?: CSSProperties }) {
  return (
    <button type="button" className="v2-btn v2-btn-ghost v2-mailview-action" title={tip} aria-label={label ?? tip} onClick={onClick} style={style}>
      {children}
    </button>
  );
}

const ICON = { size: 16, strokeWidth: 1.75 } as const;
const LINKED_TASK: CSSProperties = { color: "var(--v2-accent)" };

function ActionBar(props: OpenThreadProps) {
  const t = useT();
  return (
    <div className="v2-mailview-actionbar">
      <div className="v2-mailview-actions">
        <ActionButton tip={t("_nLn8m")} onClick={props.onArchive}>
          <Archive {...ICON} />
        </ActionButton>
        <ActionButton tip={t("bosP-x")} onClick={props.onTrash}>
          <Trash2 {...ICON} />
        </ActionButton>
        <ActionButton tip={t("8IVE1d")} onClick={props.onMarkUnread}>
          <Mail {...ICON} />
        </ActionButton>
        <ActionButton tip={t("F1VOzz")} onClick={props.onMove}>
          <FolderInput {...ICON} />
        </ActionButton>
        <ActionButton tip={t("pQkvGF")} onClick={() => props.onSnooze(0, SNOOZE_DIALOG_MODE)}>
          <Clock {...ICON} />
        </ActionButton>
        <ActionButton tip={t("jQEfql")} onClick={props.onNewMeeting}>
          <CalendarPlus {...ICON} />
        </ActionButton>
        {props.hasLinkedTask ? (
          <ActionButton tip={t("qpoTAV")} onClick={props.onCreateTask} style={LINKED_TASK}>
            <ListTodo {...ICON} />
          </ActionButton>
        ) : (
          <ActionButton tip={t("HwhLeW")} onClick={props.onCreateTask}>
            <ListTodo {...ICON} />
          </ActionButton>
        )}
      </div>
      <div className="v2-mailview-actions">
        <ActionButton tip={t("fwUBfU")} onClick={props.onReply}>
          <Reply {...ICON} />
        </ActionButton>
        <ActionButton tip={t("PSUE1n")} onClick={props.onReplyAll}>
          <ReplyAll {...ICON} />
        </ActionButton>
        <ActionButton tip={t("8-DNH-")} onClick={props.onForward}>
          <Forward {...ICON} />
        </ActionButton>
        <ActionButton tip={t("IlywRq")} onClick={props.onOpenZen}>
          <Focus {...ICON} />
        </ActionButton>
        {props.onOpenPopout && (
          <ActionButton tip={t("TBM7zb")} label={t("3UO_T8")} onClick={props.onOpenPopout}>
            <SquareArrowOutUpRight {...ICON} />
          </ActionButton>
        )}
      </div>
    </div>
  );
}

/** Everyone of the conversation once, by lower-cased address, in order of first appearance. */
export function distinctPeople(messages: readonly V2Message[]): MessagePerson[] {
  const people = new Map<string, MessagePerson>();
  for (const message of messages) {
    for (const person of [message.from, ...message.to, ...(message.cc ?? [])]) {
      const key = person.email.trim().toLowerCase();
      if (key === "") continue;
      // A later appearance may carry a better name; the first keeps the place.
      people.set(key, person);
    }
  }
  return [...people.values()];
}

function Header({ thread, messages, accountId }: { thread: V2Thread; messages: V2Message[]; accountId: string | null }) {
  const t = useT();
  const participants = distinctPeople(messages).length;
  const attachments = messages.reduce((sum, message) => sum + message.attachments.filter((a) => !a.isInline).length, 0);
  const subject = thread.subjectNormalized.trim() !== "" ? thread.subjectNormalized : t("mR20wt");
  return (
    <header className="v2-mailview-header">
      <h2 className="v2-mailview-subject">{subject}</h2>
      <div className="v2-mailview-meta">
        <AvatarStack messages={messages} accountId={accountId} />
        <span>{t("_iNAwf", { participantsCount: participants })}</span>
        <span className="v2-mailview-sep">·</span>
        <span>{t("Kqg0-5", { 0: messages.length })}</span>
        {attachments > 0 && (
          <>
            <span className="v2-mailview-sep">·</span>
            <Paperclip size={12} strokeWidth={1.75} aria-hidden />
            <span>{t("dQ3sUO", { attachmentCount: attachments })}</span>
          </>
        )}
      </div>
    </header>
  );
}

const STACK_SIZE = 4;

export function AvatarStack({ messages, accountId }: { messages: readonly V2Message[]; accountId: string | null }) {
  const people = distinctPeople(messages);
  const shown = people.slice(0, STACK_SIZE);
  const more = people.length - shown.length;
  return (
    <span className="v2-avatar-stack">
      {shown.map((person) => {
        const name = person.name?.trim();
        return (
          <span key={person.email.toLowerCase()} title={name ? `${name} <${person.email}>` : person.email} style={{ display: "inline-flex", borderRadius: "50%" }}>
            <Avatar email={person.email} name={name || undefined} accountId={accountId ?? undefined} size="xs" />
          </span>
        );
      })}
      {more > 0 && <span className="v2-avatar-extra">+{more}</span>}
    </span>
  );
}

export function SectionDivider({ label, muted = false }: { label: ReactNode; muted?: boolean }) {
  return (
    <div className={muted ? "v2-mailview-section is-muted" : "v2-mailview-section"}>
      <span>{label}</span>
      <span className="v2-mailview-section-line" aria-hidden="true" />
    </div>
  );
}

interface BannersProps {
  messages: V2Message[];
  oldest: V2Message;
  /** True also while the labels are still unknown, so no unsubscribe control flashes up. */
  isSpam: boolean;
  heldBackCount: number;
  onLoadImages(): void;
  onAlwaysLoad(): Promise<void>;
  onUnsubscribe(): Promise<unknown> | void;
  unsubscribeChip: Ref<UnsubscribeConfirmHandle>;
}

function Banners(props: BannersProps) {
  const { messages, oldest, isSpam, heldBackCount, onLoadImages, onAlwaysLoad, onUnsubscribe, unsubscribeChip } = props;
  const t = useT();
  const firstContact = messages.find((message) => message.from.isFirstContact)?.from.email;
  const authFailed = messages.some((message) => message.auth === "fail");
  const tracking = messages.reduce((sum, message) => sum + (message.trackingPixels ?? 0), 0);
  const unsubscribable =
    !!oldest.listUnsubscribe && !isSpam && oldest.auth !== "fail" && authAggregate(oldest.authRaw) !== "fail";
  const [saving, setSaving] = useState(false);

  const banners: ReactNode[] = [];
  if (firstContact) {
    banners.push(
      <div key="first" className="v2-banner info">
        <Trans id="zLDA5b" values={{ 0: firstContact }} components={{ 0: <strong /> }} />
      </div>,
    );
  }
  if (authFailed) banners.push(<div key="auth" className="v2-banner danger">{t("iNdyKx")}</div>);
  if (tracking > 0) banners.push(<div key="tracking" className="v2-banner warning">{t("XCCmT6", { anyTracking: tracking })}</div>);
  if (heldBackCount > 0) {
    const alwaysLoad = () => {
      setSaving(true);
      onAlwaysLoad()
        .catch((err: unknown) => console.warn("[ui-v2] addAllowlistedSender failed:", err))
        .finally(() => setSaving(false));
    };
    banners.push(
      <div key="remote" className="v2-banner warning v2-mailview-remote" role="status">
        <ImageOff size={14} strokeWidth={1.75} aria-hidden />
        <span className="v2-mailview-remote-text">
          {t("mB7hQe")} <span className="v2-mailview-remote-count">{t("Rm7kQc", { 0: heldBackCount })}</span>
        </span>
        <button type="button" className="v2-btn v2-btn-outline" onClick={onLoadImages}>
          {t("Lq4tZc")}
        </button>
        <button type="button" className="v2-btn v2-btn-ghost" onClick={alwaysLoad} disabled={saving}>
          {t("r2KxVw")}
        </button>
      </div>,
    );
  }
  if (unsubscribable) {
    banners.push(
      <div key="unsubscribe" className="v2-mailview-unsubscribe">
        <UnsubscribeConfirm ref={unsubscribeChip} target={oldest.from.email} onConfirm={onUnsubscribe} />
      </div>,
    );
  }
  if (banners.length === 0) return null;
  return <div className="v2-mailview-banners">{banners}</div>;
}

/** What each signal name of an assessment tells the reader; names not listed here are not shown. */
const SIGNAL_TEXT: Readonly<Record<string, MessageKey>> = {
  spoofed_sender: "9HJvQM",
  spoofed_name_email: "4NpGC3",
  first_time_sender: "pRJOC_",
  risky_attachment: "xGGSRQ",
  doc_attachment: "CFuPR0",
  link_mismatch: "gLOZLz",
};

const THREAT_LOOK = {
  danger: { background: "rgba(166,61,34,0.10)", border: "rgba(166,61,34,0.45)", icon: "#A63D22", headline: "cyy8_7" },
  warn: { background: "rgba(184,154,75,0.12)", border: "rgba(184,154,75,0.5)", icon: "#8A6D3B", headline: "Tf4zV6" },
} as const;

export function ThreatBanner({
  threat,
  onTrash,
  onTrustSender,
}: {
  threat: ThreatVerdict;
  onTrash(): void;
  onTrustSender?: () => void;
}) {
  const t = useT();
  const look = threat.level === "danger" ? THREAT_LOOK.danger : THREAT_LOOK.warn;
  const Icon = threat.level === "danger" ? ShieldAlert : TriangleAlert;
  const signals = threat.signals.flatMap((name) => (Object.prototype.hasOwnProperty.call(SIGNAL_TEXT, name) ? [t(SIGNAL_TEXT[name]!)] : []));
  return (
    <div
      className={`v2-mailview-threat is-${threat.level}`}
      role="alert"
      style={{ background: look.background, borderColor: look.border }}
    >
      <Icon size={18} strokeWidth={1.75} color={look.icon} aria-hidden style={{ flexShrink: 0 }} />
      <div className="v2-mailview-threat-text">
        <p>
          <strong>{t(look.headline)}</strong> {[...signals, t("8wIOzX")].join(" ")}
        </p>
        <div className="v2-mailview-threat-actions">
          <button type="button" className="v2-btn v2-btn-outline v2-mailview-threat-delete" onClick={onTrash}>
            {t("4mmb0j")}
          </button>
          {onTrustSender && (
            <button type="button" className="v2-btn v2-btn-ghost" onClick={onTrustSender}>
              {t("fLU23e")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function firstWord(person: MessagePerson): string {
  const name = person.name?.trim();
  if (name) return name.split(/\s+/)[0]!;
  return person.email;
}

function ReplySlot(props: OpenThreadProps & { accountId: string | null; newestId: string; newestSender: MessagePerson }) {
  const { thread, messages, onCloseReply, onPromoteReply, onSend } = props;
  const generateDraft = useCallback(async () => {
    const account = useAccountStore.getState();
    const self = account.accounts.find((a) => a.id === account.activeAccountId)?.email ?? null;
    const context = buildReplyContext(messages, self);
    return generateReply(context.formatted, undefined, context.self);
  }, [messages]);

  return (
    <QuickReply
      ref={props.quickReply}
      replyTo={firstWord(props.newestSender)}
      recipientsLabel={props.replyRecipientsLabel}
      replyMode={props.replyMode}
      draftKey={thread.id}
      noteAccountId={props.accountId}
      noteThreadId={thread.id}
      noteMessageId={props.newestId}
      snippets={props.snippets}
      onSend={(html, scheduleAt, attachments) => {
        onSend(html, scheduleAt, undefined, { replyAttachments: attachments ?? [] });
        onCloseReply();
      }}
      onFocusChange={props.onReplyFocusChange}
      onDismiss={onCloseReply}
      onNavigateBack={props.onReplyNavigateBack}
      onGenerateDraft={generateDraft}
      onOpenTemplatesSettings={props.onOpenTemplatesSettings}
      onAfterSend={props.onAfterSend}
      onPromote={
        onPromoteReply
          ? (html, attachments) => {
              onCloseReply();
              onPromoteReply(html, attachments);
            }
          : undefined
      }
    />
  );
}
