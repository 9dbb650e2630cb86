/**
 * Graph events as calendar event records, and the conversions between Graph's own forms (zoned
 * date-times, HTML bodies, recurrence patterns) and the calendar's (epoch seconds, plain text,
 * RRULE). The calendar provider and the invitation card both read Graph events through here.
 */
import { DateTime } from "luxon";
import type { ProviderEvent } from "../../core/calendar/calendarRecords";
import { normalizeTimeZone } from "../../core/calendar/timeZones";
import { extractMeetingUrl } from "../calendar/meetingText";

/** An event as the invitation card and the calendar read it. */
export type GraphEventRecord = ProviderEvent & { rrule: string | null; startTz: string | null };

/** Graph's dateTimeTimeZone: a wall-clock time without offset and the zone it is read in. */
export interface GraphDateTime {
  dateTime?: string | null;
  timeZone?: string | null;
}

export interface GraphRecurrence {
  pattern?: {
    type?: string;
    interval?: number;
    daysOfWeek?: string[];
    dayOfMonth?: number;
    month?: number;
    index?: string;
    firstDayOfWeek?: string;
  } | null;
  range?: {
    type?: string;
    startDate?: string;
    endDate?: string;
    numberOfOccurrences?: number;
    recurrenceTimeZone?: string;
  } | null;
}

type Json = Record<string, unknown>;

const SHOW_AS: ReadonlyMap<string, string> = new Map([
  ["free", "free"],
  ["tentative", "tentative"],
  ["busy", "busy"],
  ["oof", "oof"],
  ["workingElsewhere", "oof"],
]);

const RESPONSES: ReadonlyMap<string, string> = new Map([
  ["accepted", "accepted"],
  ["organizer", "accepted"],
  ["tentativelyAccepted", "tentative"],
  ["declined", "declined"],
  ["notResponded", "needsAction"],
  ["none", "needsAction"],
]);

const DAYS: ReadonlyArray<[graph: string, rrule: string]> = [
  ["monday", "MO"],
  ["tuesday", "TU"],
  ["wednesday", "WE"],
  ["thursday", "TH"],
  ["friday", "FR"],
  ["saturday", "SA"],
  ["sunday", "SU"],
];
const RRULE_DAY = new Map(DAYS);
const GRAPH_DAY = new Map(DAYS.map(([g, r]) => [r, g]));

const ORDINALS: ReadonlyArray<[index: string, ordinal: number]> = [
  ["first", 1],
  ["second", 2],
  ["third", 3],
  ["fourth", 4],
  ["last", -1],
];
const ORDINAL = new Map(ORDINALS);
const INDEX = new Map(ORDINALS.map(([i, o]) => [o, i]));

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const nonEmpty = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const record = (v: unknown): Json | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Json) : null);

/** The instant of a Graph date-time, in whole seconds; 0 without one. An unknown zone reads as UTC. */
export function graphDateTimeToEpoch(value: GraphDateTime | null | undefined): number {
  if (!value?.dateTime) return 0;
  // Graph writes Windows zone names ("W. Europe Standard Time") where it was not asked for UTC.
  const zone = normalizeTimeZone(value.timeZone) ?? (value.timeZone || "UTC");
  let time = DateTime.fromISO(value.dateTime, { zone });
  if (!time.isValid && time.invalidReason === "unsupported zone") time = DateTime.fromISO(value.dateTime, { zone: "UTC" });
  return time.isValid ? Math.round(time.toMillis() / 1000) : 0;
}

/** Graph's date-time for a text (an instant, or wall-clock time in the zone); now when it cannot be read. */
export function toGraphDateTime(iso: string, zone: string): { dateTime: string; timeZone: string } {
  let time = DateTime.fromISO(iso, { zone, setZone: false });
  if (!time.isValid) time = DateTime.now();
  return { dateTime: time.setZone(zone).toFormat("yyyy-MM-dd'T'HH:mm:ss.SSS"), timeZone: zone };
}

const ENTITIES: ReadonlyMap<string, string> = new Map([
  ["&nbsp;", " "],
  ["&amp;", "&"],
  ["&lt;", "<"],
  ["&gt;", ">"],
  ["&quot;", '"'],
  ["&#39;", "'"],
]);

/** A Graph body as plain text: HTML reduced to its lines and links; null when nothing is left. */
export function graphBodyToText(body: { contentType?: string | null; content?: string | null } | null | undefined): string | null {
  const content = (body?.content ?? "").replace(/\r\n?/g, "\n").trim();
  if (!content) return null;
  if ((body?.contentType ?? "").toLowerCase() !== "html") return content;
  const reduced = content
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<a\b[^>]*?\bhref="([^"]*)"[^>]*>([\s\S]*?)<\/a\s*>/gi, (_m, href: string, inner: string) => {
      const label = inner.replace(/<[^>]*>/g, "").trim();
      if (!label || label === href || href.startsWith(label)) return href;
      return `${label} (${href})`;
    })
    .replace(/<br\s*\/?>|<\/(?:p|div|tr|li|h[1-6])\s*>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/&(?:nbsp|amp|lt|gt|quot|#39);/g, (entity) => ENTITIES.get(entity) ?? entity)
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return reduced || null;
}

/** An RRULE value (without "RRULE:") for a Graph recurrence; null for what it cannot say. */
export function graphRecurrenceToRrule(recurrence: GraphRecurrence | null | undefined): string | null {
  try {
    const pattern = recurrence?.pattern;
    if (!pattern?.type) return null;
    const days = (pattern.daysOfWeek ?? []).map((d) => RRULE_DAY.get(d.toLowerCase())).filter((d): d is string => !!d);
    const ordinal = ORDINAL.get((pattern.index ?? "first").toLowerCase()) ?? 1;
    const parts: string[] = [];
    switch (pattern.type) {
      case "daily":
        parts.push("FREQ=DAILY");
        break;
      case "weekly":
        parts.push("FREQ=WEEKLY");
        if (days.length) parts.push(`BYDAY=${days.join(",")}`);
        break;
      case "absoluteMonthly":
        parts.push("FREQ=MONTHLY");
        if (pattern.dayOfMonth) parts.push(`BYMONTHDAY=${pattern.dayOfMonth}`);
        break;
      case "relativeMonthly":
        if (!days.length) return null;
        parts.push("FREQ=MONTHLY", `BYDAY=${days.map((d) => `${ordinal}${d}`).join(",")}`);
        break;
      case "absoluteYearly":
        parts.push("FREQ=YEARLY");
        if (pattern.month) parts.push(`BYMONTH=${pattern.month}`);
        if (pattern.dayOfMonth) parts.push(`BYMONTHDAY=${pattern.dayOfMonth}`);
        break;
      case "relativeYearly":
        if (!days.length || !pattern.month) return null;
        parts.push("FREQ=YEARLY", `BYMONTH=${pattern.month}`, `BYDAY=${days.map((d) => `${ordinal}${d}`).join(",")}`);
        break;
      default:
        return null;
    }
    if ((pattern.interval ?? 1) > 1) parts.push(`INTERVAL=${pattern.interval}`);
    const range = recurrence?.range;
    if (range?.type === "endDate" && range.endDate) parts.push(`UNTIL=${range.endDate.replace(/-/g, "")}T235959Z`);
    else if (range?.type === "numbered" && range.numberOfOccurrences) parts.push(`COUNT=${range.numberOfOccurrences}`);
    return parts.join(";");
  } catch {
    return null;
  }
}

/**
 * A Graph recurrence for an RRULE starting at `startEpoch` in `zone`; null for what Graph cannot
 * hold. Ordinal days of monthly and yearly rules ("the last Friday") become relative patterns, so
 * the series on the server stays the series the user made.
 */
export function rruleToGraphRecurrence(rrule: string, startEpoch: number, zone: string): GraphRecurrence | null {
  try {
    const parts = new Map<string, string>();
    for (const part of rrule.replace(/^RRULE:/i, "").split(";")) {
      const at = part.indexOf("=");
      if (at <= 0 || at === part.length - 1) continue;
      parts.set(part.slice(0, at).toUpperCase(), part.slice(at + 1));
    }
    const freq = parts.get("FREQ")?.toUpperCase();
    if (!freq) return null;
    const interval = Number(parts.get("INTERVAL")) || 1;
    const start = DateTime.fromSeconds(startEpoch, { zone });
    const startDate = start.toFormat("yyyy-MM-dd");
    const byDay = (parts.get("BYDAY") ?? "").split(",").filter(Boolean);
    const graphDays = (entries: string[]) =>
      entries.map((e) => GRAPH_DAY.get(e.slice(-2).toUpperCase())).filter((d): d is string => !!d);
    // Ordinal entries ("-1FR", "2TU"): one index for the rule, as Graph holds one.
    const ordinals = byDay.map((e) => /^([+-]?\d+)([A-Za-z]{2})$/.exec(e)).filter((m): m is RegExpExecArray => !!m);
    const relativeIndex = ordinals.length ? INDEX.get(Number(ordinals[0]?.[1])) : undefined;
    let pattern: NonNullable<GraphRecurrence["pattern"]>;
    switch (freq) {
      case "DAILY":
        pattern = { type: "daily", interval };
        break;
      case "WEEKLY": {
        const days = graphDays(byDay);
        pattern = { type: "weekly", interval, daysOfWeek: byDay.length ? days : [start.setLocale("en").weekdayLong!.toLowerCase()], firstDayOfWeek: "monday" };
        break;
      }
      case "MONTHLY":
        pattern = relativeIndex
          ? { type: "relativeMonthly", interval, daysOfWeek: graphDays(ordinals.map((m) => m[2] as string)), index: relativeIndex }
          : { type: "absoluteMonthly", interval, dayOfMonth: Number(parts.get("BYMONTHDAY")) || start.day };
        break;
      case "YEARLY":
        pattern = relativeIndex
          ? {
              type: "relativeYearly",
              interval,
              daysOfWeek: graphDays(ordinals.map((m) => m[2] as string)),
              index: relativeIndex,
              month: Number(parts.get("BYMONTH")) || start.month,
            }
          : { type: "absoluteYearly", interval, dayOfMonth: start.day, month: start.month };
        break;
      default:
        return null;
    }
    const count = parts.get("COUNT");
    const until = parts.get("UNTIL");
    let range: NonNullable<GraphRecurrence["range"]>;
    if (count) range = { type: "numbered", startDate, numberOfOccurrences: Number(count), recurrenceTimeZone: zone };
    else if (until) {
      const end = DateTime.fromISO(until.replace(/Z$/, ""), { zone: "UTC" });
      range = { type: "endDate", startDate, endDate: end.isValid ? end.toFormat("yyyy-MM-dd") : startDate, recurrenceTimeZone: zone };
    } else range = { type: "noEnd", startDate, recurrenceTimeZone: zone };
    return { pattern, range };
  } catch {
    return null;
  }
}

function attendeesOf(event: Json): string | null {
  const list = Array.isArray(event["attendees"]) ? (event["attendees"] as unknown[]) : [];
  if (list.length === 0) return null;
  return JSON.stringify(
    list.map((a) => {
      const address = record(record(a)?.["emailAddress"]);
      return {
        email: text(address?.["address"]) ?? "",
        name: text(address?.["name"]),
        status: text(record(record(a)?.["status"])?.["response"]),
      };
    }),
  );
}

/** A Graph event as a calendar event record. */
export function graphEventToProviderEvent(event: Json): GraphEventRecord {
  const start = record(event["start"]) as GraphDateTime | null;
  const end = record(event["end"]) as GraphDateTime | null;
  const description = graphBodyToText(record(event["body"])) ?? (text(event["bodyPreview"])?.trim() || null);
  const minutes = event["reminderMinutesBeforeStart"];
  const categories = Array.isArray(event["categories"]) ? (event["categories"] as unknown[]) : [];
  const recurrence = record(event["recurrence"]) as GraphRecurrence | null;
  return {
    remoteEventId: text(event["id"]) ?? "",
    uid: text(event["iCalUId"]),
    etag: text(event["changeKey"]),
    summary: text(event["subject"]),
    description,
    location: text(record(event["location"])?.["displayName"]),
    startTime: graphDateTimeToEpoch(start),
    endTime: graphDateTimeToEpoch(end),
    isAllDay: event["isAllDay"] === true,
    status: event["isCancelled"] === true ? "cancelled" : "confirmed",
    organizerEmail: text(record(record(event["organizer"])?.["emailAddress"])?.["address"]),
    attendeesJson: attendeesOf(event),
    htmlLink: text(event["webLink"]),
    icalData: null,
    startTz: text(start?.timeZone),
    endTz: text(end?.timeZone),
    reminders: event["isReminderOn"] === true && typeof minutes === "number" ? [minutes] : null,
    category: text(categories[0]),
    color: null,
    showAs: SHOW_AS.get(text(event["showAs"]) ?? "") ?? null,
    onlineMeetingUrl:
      nonEmpty(record(event["onlineMeeting"])?.["joinUrl"]) ?? nonEmpty(event["onlineMeetingUrl"]) ?? extractMeetingUrl(description),
    responseStatus: RESPONSES.get(text(record(event["responseStatus"])?.["response"]) ?? "") ?? null,
    masterEventId: null,
    seriesMasterRemoteId: text(event["seriesMasterId"]),
    rrule: event["type"] === "seriesMaster" && recurrence ? graphRecurrenceToRrule(recurrence) : null,
  };
}

/** The same conversion under the name the invitation card uses. */
export const mapGraphEvent = graphEventToProviderEvent;
