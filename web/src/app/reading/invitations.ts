import { getAccount } from "../../core/accounts/accounts";
import { parseIcs } from "../../core/calendar/icsFiles";
import type { EventInput } from "../../services/calendar/calendarProviders";
import { getEmailProvider } from "../../services/emailProviders";
import { getGraphClient } from "../../services/graph/graphClient";
import { mapGraphEvent, type GraphEventRecord } from "../../services/graph/graphEvents";
import type { MessageKey, MessageValues } from "../../locales";
import type { ThreadAttachment } from "./threadMessages";

/** An event as the calendar layer records it; times are UNIX seconds. */
export type InviteEvent = Omit<GraphEventRecord, "remoteEventId">;

export type InviteResponse = "accepted" | "tentative" | "declined";
export type RsvpAction = "accept" | "tentativelyAccept" | "decline";

export type IcsMethodKind = { kind: "cancelled" } | { kind: "response"; response: InviteResponse } | { kind: "request" };

export type GraphMeetingMessage =
  | { kind: "request"; eventId: string; event: InviteEvent }
  | { kind: "response"; response: InviteResponse }
  | { kind: "cancelled" };

export const GRAPH_PROVIDER = "office365_api";

export function findIcsAttachment(attachments: readonly ThreadAttachment[]): ThreadAttachment | null {
  return (
    attachments.find(
      (a) => (a.mimeType ?? "").toLowerCase().startsWith("text/calendar") || a.name.toLowerCase().endsWith(".ics"),
    ) ?? null
  );
}

function base64UrlToText(data: string): string {
  const binary = atob(data.replace(/-/g, "+").replace(/_/g, "/").replace(/\s+/g, ""));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder("utf-8").decode(bytes);
}

/** The invitation's event (its series master before a moved occurrence); null when it has no start. */
export function readIcsEvent(text: string): InviteEvent | null {
  const event = parseIcs(text);
  // The reader answers 0 for an event without DTSTART: nothing a card could place in time.
  if (event.startTime === 0) return null;
  return { ...event, rrule: event.rrule ?? null, startTz: event.startTz ?? null };
}

/** Downloads and reads the iCalendar attachment; any failure reads as ordinary mail. */
export async function loadIcsEvent(
  accountId: string,
  messageId: string,
  providerAttachmentId: string,
): Promise<InviteEvent | null> {
  try {
    const provider = await getEmailProvider(accountId);
    const { data } = await provider.fetchAttachment(messageId, providerAttachmentId);
    const text = base64UrlToText(data);
    if (!/BEGIN:VEVENT/i.test(text)) return null;
    return readIcsEvent(text);
  } catch (err) {
    console.error("[invite] failed to load/parse ICS:", err);
    return null;
  }
}

function responseOf(status: string): InviteResponse {
  const upper = status.toUpperCase();
  if (upper.includes("DECLIN")) return "declined";
  if (upper.includes("TENTATIV")) return "tentative";
  return "accepted";
}

export function classifyIcsMethod(event: InviteEvent): IcsMethodKind {
  const text = event.icalData ?? "";
  const method = /^METHOD[ \t]*:[ \t]*([A-Za-z]+)/im.exec(text)?.[1]?.toUpperCase();
  if (method === "CANCEL" || event.status.toLowerCase() === "cancelled") return { kind: "cancelled" };
  if (method === "REPLY") {
    let status: string | null = null;
    try {
      const list: unknown = event.attendeesJson ? JSON.parse(event.attendeesJson) : null;
      const firstEntry = Array.isArray(list) ? (list[0] as { responseStatus?: unknown } | undefined) : undefined;
      if (typeof firstEntry?.responseStatus === "string") status = firstEntry.responseStatus;
    } catch {
      // An unreadable list leaves the PARTSTAT of the text to decide.
    }
    status ??= /PARTSTAT=([^;:\r\n]+)/i.exec(text)?.[1] ?? "";
    return { kind: "response", response: responseOf(status) };
  }
  return { kind: "request" };
}

const GRAPH_RESPONSES: Readonly<Record<string, InviteResponse>> = {
  meetingAccepted: "accepted",
  meetingTentativelyAccepted: "tentative",
  meetingDeclined: "declined",
};

// Graph answers these for mail it never saw as a meeting message (IMAP-imported ids, deleted items).
const UNRESOLVABLE = /ErrorInvalidIdMalformed|Id is malformed|ErrorItemNotFound|\b(?:400|404)\b/;

export async function fetchGraphMeetingMessage(accountId: string, messageId: string): Promise<GraphMeetingMessage | null> {
  try {
    const client = await getGraphClient(accountId);
    const message = await client.get<{ meetingMessageType?: string; event?: Record<string, unknown> | null }>(
      `/me/messages/${encodeURIComponent(messageId)}?${new URLSearchParams({ $expand: "microsoft.graph.eventMessageRequest/event" })}`,
    );
    const type = message?.meetingMessageType;
    if (type === "meetingRequest") {
      const id = message.event?.["id"];
      if (typeof id !== "string" || !id || !message.event) return null;
      return { kind: "request", eventId: id, event: mapGraphEvent(message.event) };
    }
    if (type === "meetingCancelled") return { kind: "cancelled" };
    const response = type ? GRAPH_RESPONSES[type] : undefined;
    return response ? { kind: "response", response } : null;
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (UNRESOLVABLE.test(text)) console.debug("[invite] message is not a resolvable Graph meeting message:", text);
    else console.warn("[invite] fetchGraphMeetingMessage failed:", err);
    return null;
  }
}

export async function findGraphEventIdByUid(accountId: string, uid: string | null): Promise<string | null> {
  if (!uid) return null;
  try {
    const client = await getGraphClient(accountId);
    const query = new URLSearchParams({ $filter: `iCalUId eq '${uid.replace(/'/g, "''")}'`, $select: "id", $top: "1" });
    const found = await client.get<{ value?: Array<{ id?: string }> }>(`/me/events?${query}`);
    return found?.value?.[0]?.id ?? null;
  } catch (err) {
    console.warn("[invite] findGraphEventIdByUid failed:", err);
    return null;
  }
}

export async function respondToGraphEvent(accountId: string, eventId: string, action: RsvpAction): Promise<void> {
  const client = await getGraphClient(accountId);
  await client.post(`/me/events/${encodeURIComponent(eventId)}/${action}`, { sendResponse: true, comment: "" });
}

function localDateText(seconds: number, addDays = 0): string {
  const d = new Date(seconds * 1000);
  d.setDate(d.getDate() + addDays);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T00:00:00`;
}

function attendeesOf(json: string | null): Array<{ email: string }> {
  try {
    const list: unknown = json ? JSON.parse(json) : null;
    if (!Array.isArray(list)) return [];
    return list
      .filter((a): a is { email: string } => typeof (a as { email?: unknown } | null)?.email === "string")
      .map((a) => ({ email: a.email }));
  } catch {
    return [];
  }
}

export function toCalendarEventInput(event: InviteEvent): EventInput {
  const summary = event.summary?.trim();
  // An all-day event is a date, not an instant: UTC texts of local midnight land on the previous
  // day for every zone east of UTC once a provider takes their date part.
  const startTime = event.isAllDay
    ? localDateText(event.startTime)
    : new Date(event.startTime * 1000).toISOString();
  const endTime = event.isAllDay
    ? localDateText(event.startTime, Math.max(1, Math.round((event.endTime - event.startTime) / 86400)))
    : new Date(event.endTime * 1000).toISOString();
  const input: EventInput = { summary: summary || "(Inbjudan)", startTime, endTime, isAllDay: event.isAllDay };
  if (event.description) input.description = event.description;
  if (event.location) input.location = event.location;
  if (event.rrule) input.rrule = event.rrule;
  if (event.startTz) input.tzid = event.startTz;
  const attendees = attendeesOf(event.attendeesJson);
  if (attendees.length) input.attendees = attendees;
  return input;
}

export interface InviteI18n {
  _(id: MessageKey, values?: MessageValues): string;
}

export function formatInviteWhen(event: InviteEvent, i18n: InviteI18n): string {
  const start = new Date(event.startTime * 1000);
  const date = start.toLocaleDateString("sv-SE", { weekday: "long", day: "numeric", month: "long" });
  if (event.isAllDay) return `${date} · ${i18n._("bqhoN5")}`;
  const time = (d: Date) => d.toLocaleTimeString("sv-SE", { hour: "2-digit", minute: "2-digit" });
  return `${date} · ${time(start)}–${time(new Date(event.endTime * 1000))}`;
}

export function inviteTitleFromSubject(subject: string | null | undefined): string | null {
  const text = subject ?? "";
  const m = /^\S{1,16}:\s+([\s\S]*)$/.exec(text);
  const title = (m ? (m[1] ?? "") : text).trim();
  return title || null;
}

/** Whether the account talks to Microsoft Graph; an unreadable account does not. */
export async function isGraphAccount(accountId: string): Promise<boolean> {
  try {
    return (await getAccount(accountId))?.provider === GRAPH_PROVIDER;
  } catch {
    return false;
  }
}
