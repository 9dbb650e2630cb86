/**
 * Day columns on a 24-hour scale: the week view is one grid of seven days, the day view a grid of
 * one day beside a five-day preview. Timed events are blocks in lanes, all-day ones a row above.
 */
import { useLayoutEffect, useRef, type CSSProperties, type MouseEvent } from "react";
import { useT } from "../../locales";
import { formatHourMinute, isSameDay, isoWeekNumber, monthNameShort, weekdayNameOf } from "../shared/dates";
import {
  calendarSuffix,
  categorySoftColor,
  eventEdgeColor,
  stringHash,
  touchesDay,
  type Attendee,
  type CalendarViewEvent,
} from "./calendarData";
import {
  blockGeometry,
  GUTTER_WIDTH,
  HOUR_HEIGHT,
  INITIAL_SCROLL_HOURS,
  layoutLanes,
  nowLineTop,
  slotAt,
  WORK_END_HOUR,
  WORK_START_HOUR,
} from "./gridLayout";
import { EventChip } from "./EventChip";

export interface TimeGridProps {
  days: Date[];
  events: CalendarViewEvent[];
  today: Date;
  now: Date;
  onSelectEvent(event: CalendarViewEvent, element: HTMLElement): void;
  hourHeight?: number;
  hideHeader?: boolean;
  onCreateSlot?(start: Date, end: Date): void;
}

const isWeekend = (d: Date) => d.getDay() === 0 || d.getDay() === 6;
const timeRange = (e: CalendarViewEvent) => `${formatHourMinute(e.start)}–${formatHourMinute(e.end)}`;

export function AttendeeDot({ initials, seed, size = 18, ring = true }: { initials: string; seed: string; size?: number; ring?: boolean }) {
  return (
    <span
      title={seed}
      className="v2-cal-dot"
      style={{
        width: size,
        height: size,
        fontSize: size * 0.42,
        background: `hsl(${stringHash(seed) % 360}, 38%, 46%)`,
        boxShadow: ring ? "0 0 0 2px var(--v2-bg-elevated, #fff)" : undefined,
      }}
    >
      {initials}
    </span>
  );
}

export function AttendeeStack({ attendees, size = 16, max = 3 }: { attendees: Attendee[]; size?: number; max?: number }) {
  const shown = attendees.slice(0, max);
  const rest = attendees.length - shown.length;
  const shift = (i: number): CSSProperties => (i > 0 ? { marginLeft: -size * 0.35 } : {});
  return (
    <span style={{ display: "inline-flex" }}>
      {shown.map((a, i) => (
        <span key={`${a.email}-${i}`} style={shift(i)}>
          <AttendeeDot initials={a.initials} seed={a.email || a.name} size={size} />
        </span>
      ))}
      {rest > 0 && (
        <span
          className="v2-cal-dot v2-cal-dot-more"
          style={{ ...shift(shown.length), width: size, height: size, fontSize: size * 0.42 }}
        >
          +{rest}
        </span>
      )}
    </span>
  );
}

function EventBlock({ event, day, lane, lanes, hourHeight, dimmed, onSelect }: {
  event: CalendarViewEvent;
  day: Date;
  lane: number;
  lanes: number;
  hourHeight: number;
  dimmed: boolean;
  onSelect: TimeGridProps["onSelectEvent"];
}) {
  const t = useT();
  const g = blockGeometry(event, day, lane, lanes, hourHeight);
  const detail = event.online ? t("_duXu5") : event.location;
  return (
    <button
      type="button"
      className="v2-cal-block"
      data-event-id={event.id}
      title={`${timeRange(event)} ${event.title}${calendarSuffix(event)}`}
      onClick={(e) => onSelect(event, e.currentTarget)}
      onDoubleClick={(e) => e.stopPropagation()}
      style={{
        top: g.top,
        height: g.height,
        left: `calc(${g.leftPercent}% + ${g.leftPx}px)`,
        width: `calc(${g.widthPercent}% + ${g.widthPx}px)`,
        padding: `${g.paddingY}px 6px`,
        borderLeft: `2.5px solid ${eventEdgeColor(event)}`,
        background: categorySoftColor(event.category),
        opacity: dimmed ? 0.55 : 1,
      }}
    >
      <span className="v2-cal-block-title">{event.title}</span>
      {g.showTime && (
        <span className="v2-cal-block-time">
          {timeRange(event)}
          {detail ? ` · ${detail}` : ""}
        </span>
      )}
      {g.showAttendees && event.attendees.length > 0 && (
        <span className="v2-cal-block-people">
          <AttendeeStack attendees={event.attendees} size={15} max={3} />
        </span>
      )}
    </button>
  );
}

export function TimeGrid({ days, events, today, now, onSelectEvent, hourHeight = HOUR_HEIGHT, hideHeader, onCreateSlot }: TimeGridProps) {
  const t = useT();
  const bodyRef = useRef<HTMLDivElement>(null);
  // Opens at 07:00; moving to another week of as many columns keeps where the user scrolled.
  useLayoutEffect(() => {
    if (bodyRef.current) bodyRef.current.scrollTop = INITIAL_SCROLL_HOURS * hourHeight;
  }, [days.length, hourHeight]);

  const columns = `${GUTTER_WIDTH}px repeat(${days.length}, minmax(0, 1fr))`;
  const byDay = days.map((day) => events.filter((e) => touchesDay(e, day)));
  const hasAllDay = byDay.some((list) => list.some((e) => e.allDay));

  const create = (day: Date) => (e: MouseEvent<HTMLDivElement>) => {
    if (!onCreateSlot || e.target !== e.currentTarget) return;
    const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
    const slot = slotAt(day, y, hourHeight);
    onCreateSlot(slot.start, slot.end);
  };

  return (
    <div className="v2-cal-timegrid">
      {!hideHeader && (
        <div className="v2-cal-head" style={{ gridTemplateColumns: columns }}>
          <div className="v2-cal-head-gutter">
            <span className="v2-cal-wk">{t("Ew0Itj")}</span>
            <strong>{days[0] ? isoWeekNumber(days[0]) : ""}</strong>
          </div>
          {days.map((day, i) => {
            const isToday = isSameDay(day, today);
            return (
              <div key={day.getTime()} className={`v2-cal-head-day${isToday ? " is-today" : ""}${isWeekend(day) ? " is-weekend" : ""}`}>
                <span className="v2-cal-head-weekday">
                  {weekdayNameOf(day).slice(0, 3).toUpperCase()}
                  {isToday && <span className="v2-cal-today-badge">{t("nnQqlN")}</span>}
                </span>
                <span className="v2-cal-head-date">
                  <strong>{day.getDate()}</strong>
                  <span className="v2-cal-head-month">{monthNameShort(day.getMonth())}</span>
                  <span className="v2-cal-head-count">{byDay[i]?.length ?? 0}</span>
                </span>
              </div>
            );
          })}
        </div>
      )}
      {hasAllDay && (
        <div className="v2-cal-allday" style={{ gridTemplateColumns: columns }}>
          <div className="v2-cal-allday-label">{t("YXx59z")}</div>
          {days.map((day, i) => (
            <div key={day.getTime()} className="v2-cal-allday-cell">
              {(byDay[i] ?? []).filter((e) => e.allDay).map((e) => (
                <EventChip key={e.id} event={e} className="v2-cal-allday-event" onSelect={onSelectEvent}>
                  {e.title}
                </EventChip>
              ))}
            </div>
          ))}
        </div>
      )}
      <div className="v2-cal-body" ref={bodyRef}>
        <div className="v2-cal-body-inner" style={{ gridTemplateColumns: columns, height: 24 * hourHeight }}>
          <div className="v2-cal-gutter">
            {Array.from({ length: 23 }, (_, i) => i + 1).map((h) => (
              <span key={h} className="v2-cal-hour-label" style={{ top: h * hourHeight - 6 }}>
                {`${String(h).padStart(2, "0")}:00`}
              </span>
            ))}
          </div>
          {days.map((day, i) => {
            const isToday = isSameDay(day, today);
            const timed = (byDay[i] ?? []).filter((e) => !e.allDay);
            return (
              <div
                key={day.getTime()}
                className={`v2-cal-column${isToday ? " is-today" : ""}${isWeekend(day) ? " is-weekend" : ""}`}
                data-day={day.getTime()}
                onDoubleClick={create(day)}
              >
                {!isWeekend(day) && (
                  <div
                    className="v2-cal-workband"
                    style={{ top: WORK_START_HOUR * hourHeight, height: (WORK_END_HOUR - WORK_START_HOUR) * hourHeight }}
                  />
                )}
                {Array.from({ length: 24 }, (_, h) => (
                  <div key={h} className="v2-cal-hour-line" style={{ top: h * hourHeight }} />
                ))}
                {Array.from({ length: 24 }, (_, h) => (
                  <div key={`half-${h}`} className="v2-cal-half-line" style={{ top: (h + 0.5) * hourHeight }} />
                ))}
                {layoutLanes(timed).map((item) => (
                  <EventBlock
                    key={item.event.id}
                    event={item.event}
                    day={day}
                    lane={item.lane}
                    lanes={item.lanes}
                    hourHeight={hourHeight}
                    dimmed={isToday && item.event.end.getTime() < now.getTime()}
                    onSelect={onSelectEvent}
                  />
                ))}
                {isToday && (
                  <div className="v2-cal-now" style={{ top: nowLineTop(now, hourHeight) }}>
                    <span className="v2-cal-now-dot" />
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
