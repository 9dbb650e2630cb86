/**
 * Graph events as calendar event records.
 *
 * Placeholder until the Graph calendar work lands: reads only the fields the invitation card shows,
 * taking Graph's times as UTC.
 */
import type { EventDetails } from "../../core/calendar/calendarRecords";

export interface GraphEventRecord extends Omit<EventDetails, "htmlLink"> {
  remoteEventId: string | null;
  uid: string | null;
  icalData: string | null;
  rrule: string | null;
  startTz: string | null;
}

interface GraphDateTime {
  dateTime?: string | null;
  timeZone?: string | null;
}

function seconds(value: GraphDateTime | null | undefined): number {
  const text = value?.dateTime ?? "";
  const ms = Date.parse(/[zZ]|[+-]\d\d:\d\d$/.test(text) ? text : `${text}Z`);
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : 0;
}

export function mapGraphEvent(event: Record<string, unknown>): GraphEventRecord {
  const start = event["start"] as GraphDateTime | undefined;
  const end = event["end"] as GraphDateTime | undefined;
  const attendees = Array.isArray(event["attendees"]) ? (event["attendees"] as Array<Record<string, any>>) : [];
  const organizer = event["organizer"] as { emailAddress?: { address?: string } } | undefined;
  const location = event["location"] as { displayName?: string } | undefined;
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    remoteEventId: text(event["id"]),
    uid: text(event["iCalUId"]),
    summary: text(event["subject"]),
    description: text(event["bodyPreview"]),
    location: location?.displayName || null,
    startTime: seconds(start),
    endTime: seconds(end),
    isAllDay: event["isAllDay"] === true,
    status: event["isCancelled"] === true ? "cancelled" : "confirmed",
    organizerEmail: organizer?.emailAddress?.address ?? null,
    attendeesJson: attendees.length
      ? JSON.stringify(
          attendees.map((a) => ({ email: a?.emailAddress?.address ?? null, responseStatus: a?.status?.response ?? null })),
        )
      : null,
    icalData: null,
    rrule: null,
    startTz: start?.timeZone ?? null,
  };
}
