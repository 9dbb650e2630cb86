import { CalendarView } from "../calendar/CalendarView";
import { MainWindowSurface } from "./pageRoot";

export function CalendarPage() {
  return (
    <MainWindowSurface name="CalendarPage">
      <CalendarView />
    </MainWindowSurface>
  );
}
