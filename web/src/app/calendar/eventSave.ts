/**
 * Writing the event editor's form through the account's calendar source, and removing an event
 * or one occurrence of a series. The source is asked first; the local copy follows its answer.
 */
import { getCalendarById, getCalendarsForAccount } from "../../core/calendar/calendars";
import { deleteEventByRemoteId } from "../../core/calendar/calendarEvents";
import type { DbCalendarEvent, EventInput, ProviderEvent } from "../../core/calendar/calendarRecords";
import { DEFAULT_TIME_ZONE } from "../../core/calendar/timeZones";
import {
  getCalendarProvider,
  storeProviderEvent,
  type CalendarProvider,
  type EventPatch,
} from "../../services/calendar/calendarProviders";
import { excludeLocalOccurrence } from "../../services/calendar/localCalendar";
import { syncCalendarNow } from "../../sync/syncManager";
import { startedInBackground } from "../../core/backgroundWork";
import { cleanEventDescription, extractMeetingUrl } from "../../services/calendar/meetingText";
import { formatHourMinute } from "../shared/dates";
import { UNTITLED_EVENT, type CalendarCategory, type CalendarViewEvent } from "./calendarData";
import { defaultRecurrenceChoice, recurrenceChoiceToRrule, rruleToRecurrenceChoice, type RecurrenceChoice } from "./recurrenceChoice";

export type SeriesScope = "this" | "all";

export interface EventForm {
  title: string;
  /** YYYY-MM-DD */
  date: string;
  allDay: boolean;
  /** HH:MM */
  startTime: string;
  endTime: string;
  category: CalendarCategory;
  location: string;
  attendees: Array<{ name: string; email: string }>;
  notes: string;
  recurrence: RecurrenceChoice;
  recurrenceTouched: boolean;
  /** Minutes before; -1 for none. */
  reminder: number;
  showAs: "busy" | "free";
  onlineMeeting: boolean;
  scope: SeriesScope;
}

/** What opens the editor: a new event's slot (milliseconds), or an event to edit. */
export type EventEditorSeed =
  | {
      mode: "new";
      start: number;
      end: number;
      attendees?: Array<{ name: string; email: string }>;
      sourceThreadId?: string | null;
    }
  | { mode: "edit"; event: CalendarViewEvent };

export const DEFAULT_REMINDER = 10;

function firstReminder(json: string | null): number {
  try {
    const list: unknown = json ? JSON.parse(json) : null;
    return Array.isArray(list) && typeof list[0] === "number" ? list[0] : DEFAULT_REMINDER;
  } catch {
    return DEFAULT_REMINDER;
  }
}

/** The form as a seed opens it. */
export function formFromSeed(seed: EventEditorSeed): EventForm {
  if (seed.mode === "new") {
    const start = new Date(seed.start);
    return {
      title: "",
      date: localDateText(start),
      allDay: false,
      startTime: formatHourMinute(start),
      endTime: formatHourMinute(new Date(seed.end)),
      category: "meeting",
      location: "",
      attendees: seed.attendees ? [...seed.attendees] : [],
      notes: "",
      recurrence: defaultRecurrenceChoice(),
      recurrenceTouched: false,
      reminder: DEFAULT_REMINDER,
      showAs: "busy",
      onlineMeeting: false,
      scope: "this",
    };
  }
  const { event } = seed;
  const row = event.source;
  return {
    title: event.title === UNTITLED_EVENT ? "" : event.title,
    date: localDateText(event.start),
    allDay: event.allDay,
    startTime: formatHourMinute(event.start),
    endTime: formatHourMinute(event.end),
    category: event.category,
    location: row.location ?? "",
    attendees: event.attendees.filter((a) => a.email).map((a) => ({ name: a.name || a.email, email: a.email })),
    notes: cleanEventDescription(row.description),
    recurrence: rruleToRecurrenceChoice(row.rrule),
    recurrenceTouched: false,
    reminder: firstReminder(row.reminders_json),
    showAs: row.show_as === "free" ? "free" : "busy",
    onlineMeeting: event.online,
    scope: "this",
  };
}

/** The meeting link of an event: its own, else one found in its description. */
export function joinLinkOf(row: DbCalendarEvent): string | null {
  return row.online_meeting_url || extractMeetingUrl(row.description);
}

/** Whether the event is one of a series, so that the editor asks which part a change is for. */
export function isSeriesEvent(event: CalendarViewEvent): boolean {
  return !!event.source.series_master_remote_id || isStoredSeriesMaster(event.source);
}

/** What a save needs besides the form: the account and, when editing, the event opened. */
export interface SaveTarget {
  accountId: string;
  event: CalendarViewEvent | null;
  sourceThreadId?: string | null;
}

/** Why a form cannot be saved as it is; the editor shows the matching text. */
export type FormProblem = "title" | "order";

export function formProblem(form: EventForm): FormProblem | null {
  if (!form.title.trim()) return "title";
  if (!form.allDay && form.endTime <= form.startTime) return "order";
  return null;
}

export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || DEFAULT_TIME_ZONE;
  } catch {
    return DEFAULT_TIME_ZONE;
  }
}

const pad = (n: number) => String(n).padStart(2, "0");

/** YYYY-MM-DD of a local date. */
export function localDateText(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The YYYY-MM-DD `days` calendar days after `date`. */
export function shiftDateText(date: string, days: number): string {
  const [y, m, d] = date.split("-").map(Number);
  return localDateText(new Date(y ?? 1970, (m ?? 1) - 1, (d ?? 1) + days));
}

function daysBetween(from: string, to: string): number {
  const [y1, m1, d1] = from.split("-").map(Number);
  const [y2, m2, d2] = to.split("-").map(Number);
  return Math.round((Date.UTC(y2 ?? 1970, (m2 ?? 1) - 1, d2 ?? 1) - Date.UTC(y1 ?? 1970, (m1 ?? 1) - 1, d1 ?? 1)) / 86_400_000);
}

/** The wall-clock texts the sources take. All-day events end at the next day's midnight. */
export function timeTexts(form: Pick<EventForm, "date" | "allDay" | "startTime" | "endTime">, date = form.date): { start: string; end: string } {
  if (form.allDay) return { start: `${date}T00:00:00`, end: `${shiftDateText(date, 1)}T00:00:00` };
  return { start: `${date}T${form.startTime}:00`, end: `${date}T${form.endTime}:00` };
}

const attendeesOf = (form: EventForm) =>
  form.attendees.filter((a) => a.email.trim() !== "").map((a) => ({ email: a.email.trim() }));

/** The stored series the occurrence comes from as one row (a local series, or a server's in one object). */
export const isStoredSeriesMaster = (row: DbCalendarEvent) => !!row.rrule && !row.master_event_id;

const eventRemoteId = (row: DbCalendarEvent) => row.remote_event_id || row.google_event_id;

async function calendarRemoteIdOf(row: DbCalendarEvent): Promise<string> {
  if (!row.calendar_id) return "primary";
  return (await getCalendarById(row.calendar_id))?.remote_id ?? "primary";
}

/** The source has answered: a failing local copy is only logged, the next refresh stores it again. */
async function keepLocally(accountId: string, calendarId: string | null | undefined, event: ProviderEvent): Promise<void> {
  if (!calendarId) return;
  try {
    await storeProviderEvent(accountId, calendarId, event);
  } catch (e) {
    console.warn("[event] stored copy not written:", e);
  }
}

interface Excluder {
  excludeOccurrence?(calendarUrl: string, objectUrl: string, occurrenceStart: number): Promise<ProviderEvent>;
}

/**
 * Leaves one occurrence of a series stored as one row out: on the server too when the source
 * keeps the series as one object, else in the local row (which the local calendar mirrors).
 */
export async function excludeOccurrence(provider: CalendarProvider, accountId: string, event: CalendarViewEvent): Promise<void> {
  const row = event.source;
  const excluder = provider as CalendarProvider & Excluder;
  if (provider.type === "caldav" && excluder.excludeOccurrence) {
    const answer = await excluder.excludeOccurrence(await calendarRemoteIdOf(row), eventRemoteId(row), event.occurrenceStart);
    await keepLocally(accountId, row.calendar_id, answer);
    return;
  }
  await excludeLocalOccurrence(accountId, row, event.occurrenceStart);
}

function startSync(accountId: string): void {
  startedInBackground(syncCalendarNow(accountId).catch(() => undefined));
}

/** Saves the form; throws with the source's own words when the source refuses. */
export async function saveEventForm(form: EventForm, target: SaveTarget): Promise<void> {
  const zone = systemTimeZone();
  const { accountId, event } = target;
  const times = timeTexts(form);
  const attendees = attendeesOf(form);
  const rule = recurrenceChoiceToRrule(form.recurrence, form.date);
  const reminders = form.reminder >= 0 ? [form.reminder] : [];
  const provider = await getCalendarProvider(accountId);
  const title = form.title.trim();
  const base: EventInput = {
    summary: title,
    startTime: times.start,
    endTime: times.end,
    isAllDay: form.allDay,
    tzid: zone,
    category: form.category,
    showAs: form.showAs,
  };
  if (form.location.trim()) base.location = form.location.trim();

  if (!event) {
    const calendars = await getCalendarsForAccount(accountId);
    const calendar = calendars.find((c) => c.is_primary === 1) ?? calendars[0] ?? null;
    const input: EventInput = { ...base };
    if (form.notes.trim()) input.description = form.notes.trim();
    if (attendees.length) input.attendees = attendees;
    if (rule) input.rrule = rule;
    if (reminders.length) input.reminders = reminders;
    if (form.onlineMeeting) input.onlineMeeting = true;
    if (target.sourceThreadId) input.sourceThreadId = target.sourceThreadId;
    const created = await provider.createEvent(calendar?.remote_id ?? "primary", input);
    await keepLocally(accountId, calendar?.id, created);
    startSync(accountId);
    return;
  }

  const row = event.source;
  const calendarRemoteId = await calendarRemoteIdOf(row);
  const remoteId = eventRemoteId(row);
  const seriesId = row.series_master_remote_id;

  if (isStoredSeriesMaster(row) && form.scope === "this") {
    // The replacement first: should it fail, the series still holds the occurrence.
    const single: EventInput = { ...base };
    if (attendees.length) single.attendees = attendees;
    if (reminders.length) single.reminders = reminders;
    const created = await provider.createEvent(calendarRemoteId, single);
    try {
      await excludeOccurrence(provider, accountId, event);
    } catch (e) {
      await provider.deleteEvent(calendarRemoteId, created.remoteEventId).catch((undo: unknown) => console.warn("[event] replacement not removed:", undo));
      throw e;
    }
    await keepLocally(accountId, row.calendar_id, created);
    startSync(accountId);
    return;
  }

  const wholeGraphSeries = !!seriesId && form.scope === "all";
  const patch: EventPatch = { summary: title, tzid: zone, category: form.category, showAs: form.showAs, location: form.location.trim() };
  if (!wholeGraphSeries) {
    // A series edited from a later occurrence keeps its own first date: the shown date counts
    // only as a move by whole days from the occurrence opened.
    const seriesDate =
      isStoredSeriesMaster(row) && form.scope === "all"
        ? shiftDateText(localDateText(new Date(row.start_time * 1000)), daysBetween(localDateText(event.start), form.date))
        : form.date;
    const sent = timeTexts(form, seriesDate);
    patch.startTime = sent.start;
    patch.endTime = sent.end;
    patch.isAllDay = form.allDay;
  } else {
    patch.editScope = "all";
  }
  if (form.recurrenceTouched && !(seriesId && !wholeGraphSeries)) patch.rrule = rule;
  // An emptied reminder is a change too: the list is sent empty.
  patch.reminders = reminders;
  const answer = await provider.updateEvent(calendarRemoteId, wholeGraphSeries ? seriesId : remoteId, patch);
  if (!wholeGraphSeries) await keepLocally(accountId, row.calendar_id, answer);
  startSync(accountId);
}

/**
 * Removes the event; for an occurrence of a series kept as one row, `scope` says whether only
 * that occurrence goes or the series.
 */
export async function removeEvent(event: CalendarViewEvent, accountId: string, scope: SeriesScope): Promise<void> {
  const row = event.source;
  const provider = await getCalendarProvider(accountId);
  if (scope === "this" && isStoredSeriesMaster(row)) {
    await excludeOccurrence(provider, accountId, event);
    startSync(accountId);
    return;
  }
  const remoteId = eventRemoteId(row);
  await provider.deleteEvent(await calendarRemoteIdOf(row), remoteId);
  if (row.calendar_id) await deleteEventByRemoteId(row.calendar_id, remoteId).catch(() => undefined);
  startSync(accountId);
}
