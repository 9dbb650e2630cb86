/**
 * The calendars of a Microsoft 365 mailbox through Graph. Graph has no change feed for calendar
 * views that the sync could keep, so a sync reads the whole window and finds the deletions by
 * comparing it with what is stored.
 */
import { getLocalTimeZone } from "../../core/calendar/timeZones";
import { GraphClient } from "../graph/graphClient";
import {
  graphDateTimeToEpoch,
  graphEventToProviderEvent,
  rruleToGraphRecurrence,
  toGraphDateTime,
  type GraphDateTime,
} from "../graph/graphEvents";
import {
  emptySyncResult,
  failedConnection,
  type CalendarProvider,
  type CalendarSyncResult,
  type ConnectionTestResult,
  type EventInput,
  type EventPatch,
  type ProviderCalendar,
  type ProviderEvent,
} from "./calendarContract";
import { storedMissingFromWindow, syncWindow } from "./windowReconcile";

const TAG = "[graphCalendar]";

export const GRAPH_EVENT_FIELDS =
  "id,iCalUId,changeKey,subject,bodyPreview,body,start,end,isAllDay,isCancelled,showAs,location,organizer,attendees," +
  "webLink,isReminderOn,reminderMinutesBeforeStart,onlineMeeting,onlineMeetingUrl,categories,responseStatus,seriesMasterId,type";

/** The most calendar-view pages one read follows (200 events each). */
export const MAX_VIEW_PAGES = 50;

// Times in UTC, and the body in whatever form Graph keeps it rather than the client's HTML default.
const VIEW_HEADERS = { Prefer: 'outlook.timezone="UTC"' };

type Json = Record<string, unknown>;
type GraphCalendar = { id: string; name?: string; color?: string; hexColor?: string; isDefaultCalendar?: boolean };

const path = (id: string) => encodeURIComponent(id);

/** The request body's fields for what an input or patch names; absent or empty fields stay out. */
function optionalFields(input: EventPatch): Json {
  const body: Json = {};
  if (input.reminders && input.reminders.length > 0) {
    body["isReminderOn"] = true;
    body["reminderMinutesBeforeStart"] = input.reminders[0];
  }
  if (input.showAs) body["showAs"] = input.showAs;
  if (input.category) body["categories"] = [input.category];
  return body;
}

export class GraphCalendarProvider implements CalendarProvider {
  readonly type = "graph";
  private readonly client: GraphClient;

  constructor(readonly accountId: string) {
    this.client = new GraphClient(accountId);
  }

  async listCalendars(): Promise<ProviderCalendar[]> {
    const page = await this.client.get<{ value?: GraphCalendar[] }>(
      "/me/calendars?$select=id,name,color,hexColor,isDefaultCalendar,canEdit&$top=100",
    );
    return (page.value ?? []).map((c) => ({
      remoteId: c.id,
      displayName: c.name || "Kalender",
      color: c.hexColor || c.color || null,
      isPrimary: c.isDefaultCalendar === true,
    }));
  }

  /** The view's events, and whether the page limit cut it short. */
  private async readView(calendarId: string, start: string, end: string): Promise<{ events: ProviderEvent[]; cut: boolean }> {
    const query = new URLSearchParams([
      ["startDateTime", start],
      ["endDateTime", end],
      ["$select", GRAPH_EVENT_FIELDS],
      ["$top", "200"],
      ["$orderby", "start/dateTime"],
    ]);
    let next: string | undefined = `/me/calendars/${path(calendarId)}/calendarView?${query}`;
    const events: ProviderEvent[] = [];
    for (let pages = 0; next && pages < MAX_VIEW_PAGES; pages++) {
      const page: { value?: Json[]; "@odata.nextLink"?: string } = await this.client.get(next, 0, VIEW_HEADERS);
      for (const event of page.value ?? []) events.push(graphEventToProviderEvent(event));
      next = page["@odata.nextLink"];
    }
    return { events, cut: !!next };
  }

  async fetchEvents(calendarId: string, start: string, end: string): Promise<ProviderEvent[]> {
    return (await this.readView(calendarId, start, end)).events;
  }

  async createEvent(calendarId: string, input: EventInput): Promise<ProviderEvent> {
    const zone = input.tzid || getLocalTimeZone();
    const body: Json = {
      subject: input.summary,
      start: toGraphDateTime(input.startTime, zone),
      end: toGraphDateTime(input.endTime, zone),
      isAllDay: input.isAllDay ?? false,
    };
    if (input.description) body["body"] = { contentType: "text", content: input.description };
    if (input.location) body["location"] = { displayName: input.location };
    if (input.attendees?.length) body["attendees"] = input.attendees.map((a) => ({ emailAddress: { address: a.email }, type: "required" }));
    Object.assign(body, optionalFields(input));
    if (input.onlineMeeting) Object.assign(body, { isOnlineMeeting: true, onlineMeetingProvider: "teamsForBusiness" });
    if (input.rrule) {
      const start = graphDateTimeToEpoch(body["start"] as GraphDateTime);
      const recurrence = rruleToGraphRecurrence(input.rrule, start, zone);
      if (recurrence) body["recurrence"] = recurrence;
    }
    return graphEventToProviderEvent(await this.client.post<Json>(`/me/calendars/${path(calendarId)}/events`, body));
  }

  async updateEvent(_calendarId: string, eventId: string, patch: EventPatch): Promise<ProviderEvent> {
    const zone = patch.tzid || getLocalTimeZone();
    const body: Json = {};
    if (patch.summary != null) body["subject"] = patch.summary;
    if (patch.description !== undefined) body["body"] = { contentType: "text", content: patch.description ?? "" };
    if (patch.location !== undefined) body["location"] = { displayName: patch.location ?? "" };
    if (patch.startTime) body["start"] = toGraphDateTime(patch.startTime, zone);
    if (patch.endTime) body["end"] = toGraphDateTime(patch.endTime, zone);
    if (patch.isAllDay != null) body["isAllDay"] = patch.isAllDay;
    Object.assign(body, optionalFields(patch));
    if (patch.rrule && patch.editScope === "all") {
      try {
        const current = await this.client.get<{ start?: GraphDateTime }>(`/me/events/${path(eventId)}?$select=start,type`);
        const recurrence = rruleToGraphRecurrence(patch.rrule, graphDateTimeToEpoch(current.start), zone);
        if (recurrence) body["recurrence"] = recurrence;
      } catch (e) {
        console.warn(`${TAG} series recurrence patch skipped:`, e);
      }
    }
    return graphEventToProviderEvent(await this.client.patch<Json>(`/me/events/${path(eventId)}`, body));
  }

  async deleteEvent(_calendarId: string, eventId: string): Promise<void> {
    await this.client.del(`/me/events/${path(eventId)}`);
  }

  /**
   * Every event of the window as created, and the stored ones it no longer holds as deleted. A
   * view cut short by the page limit reports no deletions: what lies past the cut is still there.
   */
  async syncEvents(calendarId: string): Promise<CalendarSyncResult> {
    const window = syncWindow({ daysBack: 90, daysAhead: 365 });
    const { events, cut } = await this.readView(calendarId, window.start, window.end);
    let deletedRemoteIds: string[] = [];
    if (!cut) {
      try {
        deletedRemoteIds = await storedMissingFromWindow(this.accountId, calendarId, events, window);
      } catch (e) {
        console.warn(`${TAG} deletion reconcile skipped:`, e);
      }
    }
    return { ...emptySyncResult(), created: events, deletedRemoteIds };
  }

  async testConnection(): Promise<ConnectionTestResult> {
    try {
      await this.listCalendars();
      return { success: true, message: "Ansluten till Office 365-kalendern" };
    } catch (e) {
      return failedConnection(e, "Anslutning misslyckades");
    }
  }
}
