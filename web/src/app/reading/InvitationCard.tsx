import { useEffect, useMemo, useState, type ReactNode } from "react";
import { getAccount } from "../../core/accounts/accounts";
import { startedInBackground } from "../../core/backgroundWork";
import { getCalendarsForAccount } from "../../core/calendar/calendars";
import { toastHub } from "../../core/toastHub";
import { getCalendarProvider } from "../../services/calendar/calendarProviders";
import { i18n, useT, type MessageKey } from "../../locales";
import { describeRecurrence } from "./describeRecurrence";
import {
  classifyIcsMethod,
  fetchGraphMeetingMessage,
  findGraphEventIdByUid,
  findIcsAttachment,
  formatInviteWhen,
  inviteTitleFromSubject,
  isGraphAccount,
  loadIcsEvent,
  respondToGraphEvent,
  toCalendarEventInput,
  type InviteEvent,
  type InviteResponse,
  type RsvpAction,
} from "./invitations";
import type { ThreadAttachment } from "./threadMessages";

export interface InvitationCardProps {
  accountId: string | null | undefined;
  messageId: string;
  attachments: readonly ThreadAttachment[];
  senderEmail: string | null | undefined;
  senderName: string | null | undefined;
  subject: string | null | undefined;
}

export type InviteState =
  | { kind: "request"; event: InviteEvent; graphEventId: string | null; isGraph: boolean }
  | { kind: "response"; response: InviteResponse; title: string | null; byYou: boolean; who: string }
  | { kind: "cancelled"; title: string | null };

type AddState = "idle" | "adding" | "added" | "error";
type ReplyState = { state: "idle" } | { state: "sending" | "done" | "notfound" | "error"; response: RsvpAction };

const ACTION_LABEL: Readonly<Record<RsvpAction, MessageKey>> = {
  accept: "GkqJ9a",
  tentativelyAccept: "4NnCmg",
  decline: "aZ06IR",
};

const RESPONSE_LOOK: Readonly<Record<InviteResponse, { verb: MessageKey; colour: string; icon: ReactNode }>> = {
  accepted: { verb: "dDJtBx", colour: "#2E7D52", icon: <CheckIcon /> },
  tentative: { verb: "bfdpt2", colour: "#B8860B", icon: <QuestionIcon /> },
  declined: { verb: "ouKZdn", colour: "#B4522A", icon: <CrossIcon /> },
};

const CANCEL_COLOUR = "#B4522A";

async function recognise(props: InvitationCardProps, providerAttachmentId: string | null): Promise<InviteState | null> {
  const { accountId, messageId, senderEmail, senderName, subject } = props;
  if (!accountId) return null;
  const who = async () => {
    const account = await getAccount(accountId).catch(() => null);
    const own = (account?.email ?? "").toLowerCase();
    return {
      byYou: !!own && (senderEmail ?? "").toLowerCase() === own,
      who: senderName?.trim() || senderEmail?.trim() || i18n._("klQJL2"),
    };
  };
  if (providerAttachmentId !== null) {
    const event = await loadIcsEvent(accountId, messageId, providerAttachmentId);
    if (!event) return null;
    const method = classifyIcsMethod(event);
    const title = event.summary?.trim() || null;
    if (method.kind === "cancelled") return { kind: "cancelled", title };
    if (method.kind === "response") return { kind: "response", response: method.response, title, ...(await who()) };
    return { kind: "request", event, graphEventId: null, isGraph: await isGraphAccount(accountId) };
  }
  if (!(await isGraphAccount(accountId))) return null;
  const found = await fetchGraphMeetingMessage(accountId, messageId);
  if (!found) return null;
  if (found.kind === "request") return { kind: "request", event: found.event, graphEventId: found.eventId, isGraph: true };
  const title = inviteTitleFromSubject(subject);
  if (found.kind === "cancelled") return { kind: "cancelled", title };
  return { kind: "response", response: found.response, title, ...(await who()) };
}

/** The meeting card above a message's attachments; ordinary mail renders nothing. */
export function InvitationCard(props: InvitationCardProps) {
  const { accountId, messageId, attachments, senderEmail, senderName, subject } = props;
  const ics = findIcsAttachment(attachments);
  // Only a file with a provider handle can be downloaded; one without reads as no attachment.
  const icsId = ics ? (ics.providerAttachmentId ?? ics.id) : null;
  const [state, setState] = useState<InviteState | null>(null);

  useEffect(() => {
    let current = true;
    setState(null);
    startedInBackground(
      recognise({ accountId, messageId, attachments, senderEmail, senderName, subject }, icsId)
        .catch(() => null)
        .then((next) => {
          if (current) setState(next);
        }),
    );
    return () => {
      current = false;
    };
    // The attachment list itself changes identity with every load; its iCalendar id is what counts.
  }, [accountId, messageId, icsId, senderEmail, senderName, subject]);

  if (!state || !accountId) return null;
  if (state.kind === "cancelled") return <CancelledCard title={state.title} />;
  if (state.kind === "response") return <ResponseCard state={state} />;
  return <RequestCard key={messageId} accountId={accountId} state={state} />;
}

function ResponseCard({ state }: { state: Extract<InviteState, { kind: "response" }> }) {
  const t = useT();
  const look = RESPONSE_LOOK[state.response];
  return (
    <div className="v2-invite" data-testid="meeting-response-card" style={{ borderLeftColor: look.colour }}>
      <div className="v2-invite-row">
        <span className="v2-invite-icon" style={{ color: look.colour }}>
          {look.icon}
        </span>
        <span>
          <strong>{state.byYou ? t("C75JZx") : state.who}</strong> {t(look.verb)}
        </span>
      </div>
      {state.title && <div className="v2-invite-line">{state.title}</div>}
    </div>
  );
}

function CancelledCard({ title }: { title: string | null }) {
  const t = useT();
  return (
    <div className="v2-invite" data-testid="meeting-cancelled-card" style={{ borderLeftColor: CANCEL_COLOUR }}>
      <div className="v2-invite-row">
        <span className="v2-invite-icon" style={{ color: CANCEL_COLOUR }}>
          <CalendarOffIcon />
        </span>
        <strong>{t("6aapaw")}</strong>
      </div>
      {title && <div className="v2-invite-line">{title}</div>}
    </div>
  );
}

function RequestCard({ accountId, state }: { accountId: string; state: Extract<InviteState, { kind: "request" }> }) {
  const t = useT();
  const { event } = state;
  const [add, setAdd] = useState<AddState>("idle");
  const [reply, setReply] = useState<ReplyState>({ state: "idle" });
  const i18nView = useMemo(() => ({ _: t, locale: i18n.locale }), [t]);
  const recurrence = event.rrule
    ? describeRecurrence(
        { rrule: event.rrule, startTime: event.startTime, endTime: event.endTime, isAllDay: event.isAllDay, timeZone: event.startTz },
        i18nView,
      )
    : null;
  const summary = event.summary?.trim() || null;
  const graph = state.isGraph || state.graphEventId !== null;

  async function addToCalendar() {
    setAdd("adding");
    try {
      const provider = await getCalendarProvider(accountId);
      const calendars = await getCalendarsForAccount(accountId);
      const target = (calendars.find((c) => Number(c.is_primary) === 1) ?? calendars[0])?.remote_id ?? "primary";
      await provider.createEvent(target, toCalendarEventInput(event));
      setAdd("added");
    } catch (err) {
      console.error("[invite] add to calendar failed:", err);
      setAdd("error");
    }
  }

  async function respond(action: RsvpAction) {
    setReply({ state: "sending", response: action });
    const eventId = state.graphEventId ?? (await findGraphEventIdByUid(accountId, event.uid));
    if (!eventId) {
      setReply({ state: "notfound", response: action });
      toastHub.push({ kind: "info", title: t("ucrmxp"), body: t("9bqr4y") });
      return;
    }
    try {
      await respondToGraphEvent(accountId, eventId, action);
      setReply({ state: "done", response: action });
      toastHub.push({ kind: "success", title: t("YTcnLC", { 0: t(ACTION_LABEL[action]) }), body: summary ?? t("343aIO") });
    } catch (err) {
      console.error("[invite] rsvp failed:", err);
      setReply({ state: "error", response: action });
      toastHub.push({ kind: "error", title: t("TX42je"), body: t("pk7Cro") });
    }
  }

  const sending = reply.state === "sending";
  return (
    <div className="v2-invite" data-testid="invitation-card">
      <div className="v2-invite-label">
        <CalendarIcon />
        {t("Dni6bX")}
      </div>
      <div className="v2-invite-title">{summary ?? t("vri5SV")}</div>
      <div className="v2-invite-line">{formatInviteWhen(event, i18nView)}</div>
      {recurrence && (
        <div className="v2-invite-line">
          <RepeatIcon />
          {recurrence}
        </div>
      )}
      {event.location && (
        <div className="v2-invite-line">
          <PinIcon />
          {event.location}
        </div>
      )}
      {event.organizerEmail && (
        <div className="v2-invite-line">
          <PersonIcon />
          {event.organizerEmail}
        </div>
      )}
      <div className="v2-invite-actions">
        {graph ? (
          <>
            <button type="button" className="v2-btn v2-btn-ghost" disabled={sending} onClick={() => startedInBackground(respond("accept"))}>
              <CheckIcon />
              {t("xykAM6")}
            </button>
            <button
              type="button"
              className="v2-btn v2-btn-ghost"
              disabled={sending}
              onClick={() => startedInBackground(respond("tentativelyAccept"))}
            >
              <QuestionIcon />
              {t("4NnCmg")}
            </button>
            <button type="button" className="v2-btn v2-btn-ghost" disabled={sending} onClick={() => startedInBackground(respond("decline"))}>
              <CrossIcon />
              {t("-vQa0J")}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="v2-btn v2-btn-accent"
            disabled={add === "adding" || add === "added"}
            onClick={() => startedInBackground(addToCalendar())}
          >
            {add === "added" ? <CheckIcon /> : <CalendarIcon />}
            {add === "adding" ? t("RIyZ3a") : add === "added" ? t("1pppSI") : t("Zs3v6D")}
          </button>
        )}
      </div>
      {add === "error" && <div className="v2-invite-error">{t("345Fg8")}</div>}
      {sending && <div className="v2-invite-status">{t("yWew0v")}</div>}
    </div>
  );
}

function Svg({ children }: { children: ReactNode }) {
  return (
    <svg viewBox="0 0 24 24" width="100%" height="100%" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

function CheckIcon() {
  return (
    <Svg>
      <path d="M5 12.5l4.5 4.5L19 7.5" />
    </Svg>
  );
}

function CrossIcon() {
  return (
    <Svg>
      <path d="M6 6l12 12M18 6L6 18" />
    </Svg>
  );
}

function QuestionIcon() {
  return (
    <Svg>
      <circle cx="12" cy="12" r="9" />
      <path d="M9.5 9.5a2.5 2.5 0 0 1 4.9.7c0 1.7-2.4 2.2-2.4 3.8M12 17h.01" />
    </Svg>
  );
}

function CalendarIcon() {
  return (
    <Svg>
      <rect x="4" y="5" width="16" height="15" rx="2" />
      <path d="M4 10h16M8 3v4M16 3v4" />
    </Svg>
  );
}

function CalendarOffIcon() {
  return (
    <Svg>
      <rect x="4" y="5" width="16" height="15" rx="2" />
      <path d="M4 10h16M8 3v4M16 3v4M3 3l18 18" />
    </Svg>
  );
}

function RepeatIcon() {
  return (
    <Svg>
      <path d="M17 2l3 3-3 3M4 11V9a4 4 0 0 1 4-4h12M7 22l-3-3 3-3M20 13v2a4 4 0 0 1-4 4H4" />
    </Svg>
  );
}

function PinIcon() {
  return (
    <Svg>
      <path d="M12 21s-6-5.6-6-11a6 6 0 0 1 12 0c0 5.4-6 11-6 11z" />
      <circle cx="12" cy="10" r="2" />
    </Svg>
  );
}

function PersonIcon() {
  return (
    <Svg>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21a8 8 0 0 1 16 0" />
    </Svg>
  );
}
