/**
 * The occurrences of a time range: what is stored shows at once, then the account's source is
 * asked for its calendars and the range's events, which are stored and read back. Loads overlap
 * when the range moves quickly; only the newest publishes.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { getVisibleCalendars, upsertCalendar, type DbCalendar } from "../../core/calendar/calendars";
import { getExpandedEventsInRange } from "../../core/calendar/calendarEvents";
import { errorMessage } from "../../core/errors/classifyError";
import { accountHasCalendar, getCalendarProvider } from "../../services/calendar/calendarProviders";
import { isCalendarPermissionError, storeFetchedEvent, toViewEvent, type CalendarViewEvent } from "./calendarData";

export interface CalendarLoadState {
  events: CalendarViewEvent[];
  loading: boolean;
  needsReauth: boolean;
  hasCalendar: boolean;
}

export interface CalendarEventsResult extends CalendarLoadState {
  reload(): void;
  dismissReauth(): void;
}

export const INITIAL_LOAD_STATE: CalendarLoadState = { events: [], loading: false, needsReauth: false, hasCalendar: true };

const isoOf = (seconds: number) => new Date(seconds * 1000).toISOString();

/**
 * The loader without React: `publish` receives each change of state. Every load takes a new
 * generation; a load whose generation is no longer the newest changes nothing after its next wait.
 */
export class CalendarLoader {
  private generation = 0;

  constructor(private readonly publish: (patch: Partial<CalendarLoadState>) => void) {}

  private current(g: number): boolean {
    return g === this.generation;
  }

  private async localRead(g: number, accountId: string, rangeStart: number, rangeEnd: number): Promise<void> {
    const visible = await getVisibleCalendars(accountId);
    const occurrences = await getExpandedEventsInRange(
      accountId,
      visible.map((c) => c.id),
      rangeStart,
      rangeEnd,
    );
    if (!this.current(g)) return;
    const byId = new Map<string, DbCalendar>(visible.map((c) => [c.id, c]));
    const events = occurrences
      .filter((o) => (o.source.status ?? "").toLowerCase() !== "cancelled")
      .map((o) => toViewEvent(o, byId));
    this.publish({ events });
  }

  async load(accountId: string | null, rangeStart: number, rangeEnd: number): Promise<void> {
    if (!accountId) return;
    this.generation += 1;
    const g = this.generation;
    this.publish({ loading: true });
    try {
      await this.localRead(g, accountId, rangeStart, rangeEnd);
    } catch {
      // What is stored may be unreadable for a moment; the source's answer below replaces it.
    }
    try {
      const has = await accountHasCalendar(accountId);
      if (!this.current(g)) return;
      this.publish({ hasCalendar: has });
      if (has) await this.refresh(g, accountId, rangeStart, rangeEnd);
    } catch (e) {
      if (this.current(g)) {
        const message = errorMessage(e) || String(e);
        if (isCalendarPermissionError(message)) this.publish({ needsReauth: true });
        else console.warn("[calendar] load error:", message);
      }
    } finally {
      if (this.current(g)) this.publish({ loading: false });
    }
  }

  private async refresh(g: number, accountId: string, rangeStart: number, rangeEnd: number): Promise<void> {
    const provider = await getCalendarProvider(accountId);
    const from = isoOf(rangeStart);
    const to = isoOf(rangeEnd);
    const listed = await provider.listCalendars();
    if (!this.current(g)) return;
    for (const c of listed) {
      await upsertCalendar({ accountId, provider: provider.type, remoteId: c.remoteId, displayName: c.displayName, color: c.color, isPrimary: c.isPrimary });
    }
    // Only the calendars this source serves: another source's calendar (the local one beside a
    // server's) is not the server's to answer for, and one calendar that fails does not hide the rest.
    const visible = (await getVisibleCalendars(accountId)).filter((c) => c.provider === provider.type);
    let permission: unknown = null;
    for (const calendar of visible) {
      let fetched;
      try {
        fetched = await provider.fetchEvents(calendar.remote_id, from, to);
      } catch (e) {
        if (!this.current(g)) return;
        const message = errorMessage(e) || String(e);
        if (isCalendarPermissionError(message)) permission = e;
        else console.warn("[calendar] load error:", message);
        continue;
      }
      if (!this.current(g)) return;
      for (const event of fetched) await storeFetchedEvent(accountId, calendar.id, event);
    }
    await this.localRead(g, accountId, rangeStart, rangeEnd);
    if (permission !== null) throw permission;
  }
}

/** The range's occurrences for the account; the range in UNIX seconds. */
export function useCalendarEvents(accountId: string | null, rangeStart: number, rangeEnd: number): CalendarEventsResult {
  const [state, setState] = useState<CalendarLoadState>(INITIAL_LOAD_STATE);
  const loaderRef = useRef<CalendarLoader | null>(null);
  loaderRef.current ??= new CalendarLoader((patch) => setState((s) => ({ ...s, ...patch })));
  const loader = loaderRef.current;

  const reload = useCallback(() => {
    void loader.load(accountId, rangeStart, rangeEnd);
  }, [loader, accountId, rangeStart, rangeEnd]);

  useEffect(() => {
    reload();
    window.addEventListener("dariv-calendar-sync-done", reload);
    return () => window.removeEventListener("dariv-calendar-sync-done", reload);
  }, [reload]);

  const dismissReauth = useCallback(() => setState((s) => ({ ...s, needsReauth: false })), []);
  return { ...state, reload, dismissReauth };
}
