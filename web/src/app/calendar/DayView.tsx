/** One day beside the next five: the day's grid with its summary, and a smaller preview. */
import { useT } from "../../locales";
import { formatHourMinute, isSameDay, isoWeekNumber, monthNameLong, plusDays, startOfDay, weekdayNameOf } from "../shared/dates";
import type { CalendarViewEvent } from "./calendarData";
import { eventsOfDay, PREVIEW_HOUR_HEIGHT } from "./gridLayout";
import { TimeGrid } from "./TimeGrid";

export interface DayViewProps {
  anchor: Date;
  events: CalendarViewEvent[];
  today: Date;
  now: Date;
  onSelectEvent(event: CalendarViewEvent, element: HTMLElement): void;
  onCreateSlot?(start: Date, end: Date): void;
}

export function DayView({ anchor, events, today, now, onSelectEvent, onCreateSlot }: DayViewProps) {
  const t = useT();
  const day = startOfDay(anchor);
  const ofDay = eventsOfDay(events, day);
  const isToday = isSameDay(day, today);
  const next = ofDay.find((e) => !e.allDay && (!isToday || e.end.getTime() > now.getTime())) ?? null;
  const weekday = weekdayNameOf(day).toUpperCase();
  const preview = Array.from({ length: 5 }, (_, i) => plusDays(day, i + 1));
  return (
    <div className="v2-cal-dayview">
      <div className="v2-cal-dayview-left">
        <div className="v2-cal-dayview-head">
          <div className="v2-cal-dayview-kicker">
            <span className="v2-cal-accent">{isToday ? t("nnQqlN") : weekday}</span>
            <span className="v2-cal-dim">
              {" "}
              {t("_NaPTl", { 0: isoWeekNumber(day) })} · {weekday}
            </span>
          </div>
          <div className="v2-cal-dayview-title">
            <h2>
              {day.getDate()} {monthNameLong(day.getMonth())}
            </h2>
            <span className="v2-cal-muted">
              {t("GmGJlx", { 0: ofDay.length })}
              {next && (
                <>
                  {" · "}
                  {t("qBzodr")} <strong>{next.title}</strong> <span className="v2-cal-dim">{formatHourMinute(next.start)}</span>
                </>
              )}
            </span>
          </div>
        </div>
        <TimeGrid days={[day]} events={events} today={today} now={now} onSelectEvent={onSelectEvent} onCreateSlot={onCreateSlot} hideHeader />
      </div>
      <div className="v2-cal-dayview-right">
        <TimeGrid days={preview} events={events} today={today} now={now} onSelectEvent={onSelectEvent} onCreateSlot={onCreateSlot} hourHeight={PREVIEW_HOUR_HEIGHT} />
      </div>
    </div>
  );
}
