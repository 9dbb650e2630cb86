/**
 * One-event iCalendar text: written for calendar servers, read from servers and from invitations
 * attached to mail. Neither direction raises for bad text; what cannot be read falls back to a
 * default.
 */
import { DateTime } from "luxon";
import type { EventInput, ProviderEvent } from "./calendarRecords";
import { normalizeTimeZone, wallClockToEpoch } from "./timeZones";

const PRODUCT_ID = "-//Dariv Mail//CalDAV Client//EN";

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** YYYYMMDDTHHMMSSZ of the instant. */
export function formatIcsUtc(date: Date): string {
  return (
    `${pad(date.getUTCFullYear(), 4)}${pad(date.getUTCMonth() + 1)}${pad(date.getUTCDate())}` +
    `T${pad(date.getUTCHours())}${pad(date.getUTCMinutes())}${pad(date.getUTCSeconds())}Z`
  );
}

/** YYYYMMDD of the instant's day in the environment's zone. */
export function formatIcsDate(date: Date): string {
  return `${pad(date.getFullYear(), 4)}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
}

/**
 * Text for a property value. Every line break becomes "\n": a bare CR left in place would end the
 * line for a reader that splits on it, and what follows would be read as a property of its own.
 */
export function escapeIcsText(text: string): string {
  return text
    .replace(/\\/g, "\\\\")
    .replace(/;/g, "\\;")
    .replace(/,/g, "\\,")
    .replace(/\r\n|\r|\n/g, "\\n");
}

export function unescapeIcsText(text: string): string {
  return text.replace(/\\([\\;,nN])/g, (_m, c: string) => (c === "n" || c === "N" ? "\n" : c));
}

// An address goes into the line as it stands, so one that could end the property or start a
// parameter is left out rather than mangled.
const UNSAFE_ADDRESS = /[\r\n;:,]/;

function instantOf(text: string | undefined): Date | null {
  if (!text) return null;
  const time = DateTime.fromISO(text);
  return time.isValid ? time.toJSDate() : null;
}

/** The calendar object a server stores for one event; lines joined by CR LF, never folded. */
export function buildIcs(input: EventInput, uid?: string): string {
  const lines = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    `PRODID:${PRODUCT_ID}`,
    "BEGIN:VEVENT",
    `UID:${uid ?? crypto.randomUUID()}`,
    `DTSTAMP:${formatIcsUtc(new Date())}`,
  ];
  if (input.summary) lines.push(`SUMMARY:${escapeIcsText(input.summary)}`);
  const start = instantOf(input.startTime);
  const end = instantOf(input.endTime);
  if (start && end) {
    if (input.isAllDay) lines.push(`DTSTART;VALUE=DATE:${formatIcsDate(start)}`, `DTEND;VALUE=DATE:${formatIcsDate(end)}`);
    else lines.push(`DTSTART:${formatIcsUtc(start)}`, `DTEND:${formatIcsUtc(end)}`);
  }
  // A rule is property text of its own grammar; one that could end the line is left out.
  if (input.rrule && !/[\r\n]/.test(input.rrule)) lines.push(`RRULE:${input.rrule.replace(/^RRULE:/i, "")}`);
  if (input.description) lines.push(`DESCRIPTION:${escapeIcsText(input.description)}`);
  if (input.location) lines.push(`LOCATION:${escapeIcsText(input.location)}`);
  for (const attendee of input.attendees ?? []) {
    if (!UNSAFE_ADDRESS.test(attendee.email)) lines.push(`ATTENDEE;RSVP=TRUE:mailto:${attendee.email}`);
  }
  lines.push("END:VEVENT", "END:VCALENDAR");
  return lines.join("\r\n");
}

/** Content lines with folds joined; a fold is CR LF and one space or tab, never a bare LF. */
export function unfoldIcsLines(text: string): string[] {
  return text
    .replace(/\r\n[ \t]/g, "")
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .filter((line) => line.length > 0);
}

/** The lines of each VEVENT, without those of components nested in it (alarms). */
export function splitVevents(lines: readonly string[]): string[][] {
  const events: string[][] = [];
  const open: string[] = [];
  let current: string[] | null = null;
  for (const line of lines) {
    const begin = /^BEGIN:(.*)$/i.exec(line);
    if (begin) {
      const name = (begin[1] ?? "").trim().toUpperCase();
      open.push(name);
      if (name === "VEVENT") {
        current = [];
        events.push(current);
      }
      continue;
    }
    if (/^END:/i.test(line)) {
      if (open[open.length - 1] === "VEVENT") current = null;
      open.pop();
      continue;
    }
    if (current && open[open.length - 1] === "VEVENT") current.push(line);
  }
  return events;
}

/** A parameter's value from a property's name part, quotes removed; null when it is not there. */
export function getIcsParam(namePart: string, param: string): string | null {
  const name = param.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const match = new RegExp(`;${name}=(?:"([^"]*)"|([^;:]*))`, "i").exec(namePart);
  if (!match) return null;
  return match[1] ?? match[2] ?? "";
}

/**
 * Epoch seconds of a DATE or DATE-TIME value: a date is local midnight, "Z" is UTC, otherwise
 * wall-clock time in the zone, or in the environment's zone without one.
 */
export function parseIcsDateTime(value: string, isDate: boolean, zone: string | null): number {
  const text = value.trim();
  const digits = text.replace("Z", "");
  const at = (from: number, to: number) => Number(digits.slice(from, to)) || 0;
  const [year, month, day] = [at(0, 4), at(4, 6), at(6, 8)];
  if (isDate) return Math.floor(new Date(year, month - 1, day).getTime() / 1000);
  const wall = { year, month, day, hour: at(9, 11), minute: at(11, 13), second: at(13, 15) };
  if (text.endsWith("Z")) return Math.floor(Date.UTC(year, month - 1, day, wall.hour, wall.minute, wall.second) / 1000);
  if (zone) return wallClockToEpoch(wall, zone);
  return Math.floor(new Date(year, month - 1, day, wall.hour, wall.minute, wall.second).getTime() / 1000);
}

interface IcsProperty {
  name: string;
  namePart: string;
  params: string;
  value: string;
}

function readProperty(line: string): IcsProperty | null {
  const colon = line.indexOf(":");
  const namePart = colon < 0 ? line : line.slice(0, colon);
  if (!namePart) return null;
  const semi = namePart.indexOf(";");
  return {
    name: (semi < 0 ? namePart : namePart.slice(0, semi)).toUpperCase(),
    namePart,
    params: semi < 0 ? "" : namePart.slice(semi).toUpperCase(),
    value: colon < 0 ? "" : line.slice(colon + 1),
  };
}

const isDateValue = (params: string) => params.includes("VALUE=DATE") && !params.includes("VALUE=DATE-TIME");

function afterMailto(value: string): string | null {
  const at = value.toLowerCase().indexOf("mailto:");
  return at < 0 ? null : value.slice(at + "mailto:".length);
}

interface TimeValue {
  value: string;
  tzid: string | null;
  isDate: boolean;
}

/** The event of a calendar object: its master when it has one, else its first VEVENT. */
export function parseIcs(text: string, remoteId?: string): ProviderEvent {
  const lines = unfoldIcsLines(text);
  const events = splitVevents(lines);
  const chosen = events.find((e) => !e.some((l) => /^RECURRENCE-ID[;:]/i.test(l))) ?? events[0] ?? lines;

  let uid: string | null = null;
  let summary: string | null = null;
  let description: string | null = null;
  let location: string | null = null;
  let start: TimeValue | null = null;
  let end: TimeValue | null = null;
  let recurrence: TimeValue | null = null;
  let rrule: string | null = null;
  let status = "confirmed";
  let organizerEmail: string | null = null;
  const exdates: TimeValue[] = [];
  const attendees: Array<{ email: string; displayName?: string; responseStatus?: string }> = [];

  for (const line of chosen) {
    const prop = readProperty(line);
    if (!prop) continue;
    const time = (): TimeValue => ({
      value: prop.value,
      tzid: getIcsParam(prop.namePart, "TZID"),
      isDate: isDateValue(prop.params),
    });
    switch (prop.name) {
      case "UID":
        uid = prop.value;
        break;
      case "SUMMARY":
        summary = unescapeIcsText(prop.value);
        break;
      case "DESCRIPTION":
        description = unescapeIcsText(prop.value);
        break;
      case "LOCATION":
        location = unescapeIcsText(prop.value);
        break;
      case "DTSTART":
        start = time();
        break;
      case "DTEND":
        end = time();
        break;
      case "RRULE":
        rrule = prop.value.trim() || null;
        break;
      case "EXDATE": {
        const { tzid, isDate } = time();
        for (const part of prop.value.split(",")) {
          const value = part.trim();
          if (value) exdates.push({ value, tzid, isDate });
        }
        break;
      }
      case "RECURRENCE-ID":
        recurrence = time();
        break;
      case "STATUS":
        status = prop.value.toLowerCase();
        break;
      case "ORGANIZER": {
        const email = afterMailto(prop.value);
        if (email !== null) organizerEmail = email;
        break;
      }
      case "ATTENDEE": {
        const email = afterMailto(prop.value);
        if (email === null) break;
        const attendee: (typeof attendees)[number] = { email };
        const cn = /;CN=([^;]*)/i.exec(prop.namePart)?.[1];
        if (cn !== undefined) attendee.displayName = cn.replace(/^"(.*)"$/, "$1");
        const partstat = getIcsParam(prop.namePart, "PARTSTAT");
        if (partstat !== null) attendee.responseStatus = partstat.toLowerCase();
        attendees.push(attendee);
        break;
      }
    }
  }

  const isAllDay = start?.isDate ?? false;
  const startTz = normalizeTimeZone(start?.tzid);
  const endTz = normalizeTimeZone(end?.tzid) ?? startTz;
  const startTime = start ? parseIcsDateTime(start.value, isAllDay, startTz) : 0;
  const endTime = end ? parseIcsDateTime(end.value, isAllDay, endTz) : startTime + 3600;
  const exdate = exdates.map((x) => parseIcsDateTime(x.value, x.isDate, normalizeTimeZone(x.tzid) ?? startTz));
  const recurrenceId = recurrence
    ? parseIcsDateTime(recurrence.value, isAllDay, normalizeTimeZone(recurrence.tzid) ?? startTz)
    : null;

  return {
    remoteEventId: remoteId || uid || crypto.randomUUID(),
    uid,
    etag: null,
    summary,
    description,
    location,
    startTime,
    endTime,
    isAllDay,
    status,
    organizerEmail,
    attendeesJson: attendees.length > 0 ? JSON.stringify(attendees) : null,
    htmlLink: null,
    icalData: text,
    rrule,
    exdate: exdates.length > 0 ? exdate : null,
    recurrenceId,
    startTz,
    endTz,
  };
}

/** The same reader under the name the invitation views use. */
export const parseIcsEvent = parseIcs;
