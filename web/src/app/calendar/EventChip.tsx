/** A one-line event button: the all-day row of the time grids and the chips of the month grid. */
import type { ReactNode } from "react";
import { calendarSuffix, categorySoftColor, eventEdgeColor, type CalendarViewEvent } from "./calendarData";

export function EventChip({ event, className, dimmed = false, onSelect, children }: {
  event: CalendarViewEvent;
  className: string;
  dimmed?: boolean;
  onSelect(event: CalendarViewEvent, element: HTMLElement): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={className}
      data-event-id={event.id}
      title={`${event.title}${calendarSuffix(event)}`}
      style={{ borderLeft: `2px solid ${eventEdgeColor(event)}`, background: categorySoftColor(event.category), opacity: dimmed ? 0.55 : 1 }}
      onClick={(ev) => {
        // A chip inside a month cell opens the event, not the day.
        ev.stopPropagation();
        onSelect(event, ev.currentTarget);
      }}
    >
      {children}
    </button>
  );
}
