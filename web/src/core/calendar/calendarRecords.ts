/**
 * The event records every calendar source speaks in. They live here, below the providers, because
 * the calendar file reader answers them and the event store takes them.
 */

/** What every event says about itself, received or stored; times are epoch seconds. */
export interface EventDetails {
  summary: string | null;
  description: string | null;
  location: string | null;
  startTime: number;
  endTime: number;
  isAllDay: boolean;
  status: string;
  organizerEmail: string | null;
  attendeesJson: string | null;
  htmlLink: string | null;
}

/** What some sources give and the store keeps as it is; absent is stored as null. */
export interface EventExtras {
  rrule?: string | null;
  /** Local id of the master; only the local calendar sets it. */
  masterEventId?: string | null;
  recurrenceId?: number | null;
  startTz?: string | null;
  endTz?: string | null;
  category?: string | null;
  color?: string | null;
  showAs?: string | null;
  onlineMeetingUrl?: string | null;
  sourceThreadId?: string | null;
  responseStatus?: string | null;
  seriesMasterRemoteId?: string | null;
}

/** One event as a calendar source gives it. */
export interface ProviderEvent extends EventDetails, EventExtras {
  remoteEventId: string;
  uid: string | null;
  etag: string | null;
  icalData: string | null;
  exdate?: number[] | null;
  /** Minutes before the start. */
  reminders?: number[] | null;
}

/**
 * A new event. Times are ISO 8601 texts: with an offset or "Z" an instant, without one a
 * wall-clock time (in `tzid` for the sources that keep zones, else in the environment's zone).
 */
export interface EventInput {
  summary: string;
  startTime: string;
  endTime: string;
  description?: string;
  location?: string;
  isAllDay?: boolean;
  attendees?: Array<{ email: string }>;
  tzid?: string;
  rrule?: string;
  reminders?: number[];
  showAs?: string;
  category?: string;
  color?: string;
  /** Ask the source to set up an online meeting. */
  onlineMeeting?: boolean;
  onlineMeetingUrl?: string;
  sourceThreadId?: string;
}

/** A `calendar_events` row: a single, a series master (rrule set) or an override (master_event_id set). */
export interface DbCalendarEvent {
  id: string;
  account_id: string;
  google_event_id: string;
  summary: string | null;
  description: string | null;
  location: string | null;
  start_time: number;
  end_time: number;
  is_all_day: number;
  status: string | null;
  organizer_email: string | null;
  attendees_json: string | null;
  html_link: string | null;
  updated_at: number | null;
  calendar_id: string | null;
  remote_event_id: string | null;
  etag: string | null;
  ical_data: string | null;
  uid: string | null;
  rrule: string | null;
  master_event_id: string | null;
  recurrence_id: number | null;
  exdate: string | null;
  start_tz: string | null;
  end_tz: string | null;
  reminders_json: string | null;
  category: string | null;
  color: string | null;
  show_as: string | null;
  online_meeting_url: string | null;
  source_thread_id: string | null;
  response_status: string | null;
  series_master_remote_id: string | null;
}
