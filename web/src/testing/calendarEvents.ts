import type { ProviderEvent } from "../core/calendar/calendarRecords";

/** A plain one-hour event on 10 June 2026 as a calendar source would answer it. */
export function providerEvent(remoteEventId: string, fields: Partial<ProviderEvent> = {}): ProviderEvent {
  return {
    remoteEventId,
    uid: null,
    etag: null,
    summary: remoteEventId,
    description: null,
    location: null,
    startTime: Date.UTC(2026, 5, 10, 8) / 1000,
    endTime: Date.UTC(2026, 5, 10, 9) / 1000,
    isAllDay: false,
    status: "confirmed",
    organizerEmail: null,
    attendeesJson: null,
    htmlLink: null,
    icalData: null,
    ...fields,
  };
}
