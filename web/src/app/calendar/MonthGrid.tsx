/** Six whole weeks from Monday with their ISO week numbers, three chips a day and the rest counted. */
import { useT } from "../../locales";
import { formatHourMinute, isSameDay, isoWeekNumber, monthNameShort, weekdayNameLong } from "../shared/dates";
import type { CalendarViewEvent } from "./calendarData";
import { EventChip } from "./EventChip";
import { monthCellEvents, monthGridDays } from "./gridLayout";

export interface MonthGridProps {
  anchor: Date;
  events: CalendarViewEvent[];
  today: Date;
  onSelectEvent(event: CalendarViewEvent, element: HTMLElement): void;
  onSelectDay(day: Date): void;
}

const COLUMNS = "52px repeat(7, 1fr)";

export function MonthGrid({ anchor, events, today, onSelectEvent, onSelectDay }: MonthGridProps) {
  const t = useT();
  const days = monthGridDays(anchor);
  const weeks = Array.from({ length: 6 }, (_, w) => days.slice(w * 7, w * 7 + 7));
  return (
    <div className="v2-cal-month">
      <div className="v2-cal-month-head" style={{ gridTemplateColumns: COLUMNS }}>
        <div className="v2-cal-month-weekcol">{t("ZaHBJe")}</div>
        {Array.from({ length: 7 }, (_, i) => (
          <div key={i} className={`v2-cal-month-weekday${i >= 5 ? " is-weekend" : ""}`}>
            {weekdayNameLong(i)}
          </div>
        ))}
      </div>
      <div className="v2-cal-month-body">
        {weeks.map((week) => {
          const hasToday = week.some((d) => isSameDay(d, today));
          return (
            <div key={week[0]!.getTime()} className={`v2-cal-month-row${hasToday ? " is-today" : ""}`} style={{ gridTemplateColumns: COLUMNS }}>
              <div className="v2-cal-month-weeknum">{isoWeekNumber(week[0]!)}</div>
              {week.map((day) => {
                const inMonth = day.getMonth() === anchor.getMonth();
                const isToday = isSameDay(day, today);
                const { chips, overflow } = monthCellEvents(events, day);
                const weekend = day.getDay() === 0 || day.getDay() === 6;
                return (
                  <div
                    key={day.getTime()}
                    className={`v2-cal-month-cell${inMonth ? "" : " is-outside"}${weekend ? " is-weekend" : ""}`}
                    data-day={day.getTime()}
                    onClick={() => onSelectDay(day)}
                  >
                    <div className="v2-cal-month-date">
                      <span className={`v2-cal-month-num${isToday ? " is-today" : ""}`}>{day.getDate()}</span>
                      {day.getDate() === 1 && <span className="v2-cal-month-mname">{monthNameShort(day.getMonth())}</span>}
                    </div>
                    {chips.map((e) => (
                      <EventChip key={e.id} event={e} className="v2-cal-chip" dimmed={!inMonth} onSelect={onSelectEvent}>
                        {!e.allDay && <strong className="v2-cal-chip-time">{formatHourMinute(e.start)}</strong>}
                        {e.title}
                      </EventChip>
                    ))}
                    {overflow > 0 && <div className="v2-cal-month-more">{t("Cy1XMf", { overflow })}</div>}
                  </div>
                );
              })}
            </div>
          );
        })}
      </div>
    </div>
  );
}
