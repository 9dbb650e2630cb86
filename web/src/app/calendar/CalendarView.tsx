// Placeholder: the calendar section arrives later.
export function CalendarView() {
  return null;
}
