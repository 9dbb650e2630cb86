/**
 * The calendar benchmark's page: the month view of our calendar (its loader's reads and series
 * expansion through the bridge to `dariv-hostd`, then the grid) against the expansion of the same
 * series alone; and a week of the time grid (lanes, layout, blocks) against the same blocks drawn
 * at positions computed beforehand.
 */
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { getExpandedEventsInRange } from "../src/core/calendar/calendarEvents";
import { CatalogueProvider, activateCatalogue } from "../src/locales";
import "../src/app/frame/styles";
import type { CalendarViewEvent } from "../src/app/calendar/calendarData";
import { blockGeometry, eventsOfDay, layoutLanes } from "../src/app/calendar/gridLayout";
import { MonthGrid } from "../src/app/calendar/MonthGrid";
import { TimeGrid } from "../src/app/calendar/TimeGrid";
import { useCalendarEvents } from "../src/app/calendar/useCalendarEvents";
import { rangeForView } from "../src/app/calendar/calendarNav";
import { isoWeekDays } from "../src/app/shared/dates";
import { ACCOUNT, afterPaintOf, bridgeToDriver, frames, removeWindowPane, windowPane } from "./benchPage";

declare global {
  interface Window {
    calendarBench: typeof api;
  }
}

bridgeToDriver();
activateCatalogue("en");

// The page is set as content, not served from the application's origin, so it is no secure
// context and lacks the UUIDs the loader's stores draw row ids from.
if (typeof crypto.randomUUID !== "function") {
  Object.defineProperty(crypto, "randomUUID", {
    value: () => {
      const b = crypto.getRandomValues(new Uint8Array(16));
      b[6] = (b[6]! & 0x0f) | 0x40;
      b[8] = (b[8]! & 0x3f) | 0x80;
      const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
      return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
    },
  });
}

const noop = () => undefined;
let root: Root | null = null;

function unmount(): void {
  removeWindowPane(root);
  root = null;
}

function Month({ anchor }: { anchor: Date }) {
  const range = rangeForView("month", anchor);
  const { events } = useCalendarEvents(ACCOUNT, range.start, range.end);
  return <MonthGrid anchor={anchor} events={events} today={anchor} onSelectEvent={noop} onSelectDay={noop} />;
}

/** A week of `count` timed events of 15 to 120 minutes from 07:00 to 19:00, spread over the days. */
function weekEvents(anchor: Date, count: number): CalendarViewEvent[] {
  const days = isoWeekDays(anchor);
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  return Array.from({ length: count }, (_, i) => {
    const day = days[i % 7]!;
    const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 7, Math.floor(next() * 48) * 15);
    const end = new Date(start.getTime() + (15 + Math.floor(next() * 8) * 15) * 60_000);
    return {
      id: `w${i}`, start, end, allDay: false, title: `Event ${i}`, category: "meeting", location: null, attendees: [], online: false,
      recurring: false, source: {} as CalendarViewEvent["source"], occurrenceStart: start.getTime() / 1000, calendarColor: null,
      calendarName: null, calendarIsPrimary: true,
    } as CalendarViewEvent;
  });
}

/** Mounts `tree` and answers the time to the frame in which `count` elements of `selector` are painted. */
async function mountedPaint(tree: ReactNode, selector: string, count: number): Promise<{ ms: number; blocks: number }> {
  const el = windowPane();
  const t0 = performance.now();
  const painted = afterPaintOf(el, () => el.querySelectorAll(selector).length >= count);
  root = createRoot(el);
  flushSync(() => root!.render(tree));
  const t1 = await painted;
  const blocks = el.querySelectorAll(selector).length;
  unmount();
  await frames(2);
  return { ms: t1 - t0, blocks };
}

const api = {
  /** Mount of the month view to its first chips painted, ms. */
  async monthOurs(anchorMs: number): Promise<{ ms: number; chips: number }> {
    const el = windowPane();
    const t0 = performance.now();
    const painted = afterPaintOf(el, () => el.querySelector(".v2-cal-chip") !== null);
    root = createRoot(el);
    root.render(
      <CatalogueProvider>
        <Month anchor={new Date(anchorMs)} />
      </CatalogueProvider>,
    );
    const t1 = await painted;
    const chips = el.querySelectorAll(".v2-cal-chip").length;
    unmount();
    await frames(2);
    return { ms: t1 - t0, chips };
  },
  /** The same range's expansion alone, ms. */
  async monthFloor(anchorMs: number): Promise<{ ms: number; occurrences: number }> {
    const range = rangeForView("month", new Date(anchorMs));
    const t0 = performance.now();
    const list = await getExpandedEventsInRange(ACCOUNT, [], range.start, range.end);
    return { ms: performance.now() - t0, occurrences: list.length };
  },
  /** The week grid from its events (lanes and layout included) to painted, ms. */
  async weekOurs(anchorMs: number, count: number): Promise<{ ms: number; blocks: number }> {
    const anchor = new Date(anchorMs);
    const events = weekEvents(anchor, count);
    return mountedPaint(
      <CatalogueProvider>
        <TimeGrid days={isoWeekDays(anchor)} events={events} today={anchor} now={anchor} onSelectEvent={noop} onCreateSlot={noop} />
      </CatalogueProvider>,
      ".v2-cal-block",
      count,
    );
  },
  /** The same blocks, positions computed before the clock starts, drawn as plain boxes, ms. */
  async weekFloor(anchorMs: number, count: number): Promise<{ ms: number; blocks: number }> {
    const anchor = new Date(anchorMs);
    const events = weekEvents(anchor, count);
    const days = isoWeekDays(anchor);
    const boxes = days.flatMap((day, col) =>
      layoutLanes(eventsOfDay(events, day)).map((item) => ({ col, title: item.event.title, g: blockGeometry(item.event, day, item.lane, item.lanes, 44) })),
    );
    return mountedPaint(
      <div style={{ overflowY: "auto", height: 800 }}>
        <div style={{ display: "grid", gridTemplateColumns: "52px repeat(7, 1fr)", height: 24 * 44 }}>
          <div />
          {days.map((_day, col) => (
            <div key={col} style={{ position: "relative" }}>
              {boxes
                .filter((b) => b.col === col)
                .map((b, i) => (
                  <div
                    key={i}
                    className="plain-block"
                    style={{ position: "absolute", top: b.g.top, height: b.g.height, left: `calc(${b.g.leftPercent}% + 3px)`, width: `calc(${b.g.widthPercent}% - 5px)`, background: "#F4E3D4", overflow: "hidden", fontSize: 11.5 }}
                  >
                    {b.title}
                  </div>
                ))}
            </div>
          ))}
        </div>
      </div>,
      ".plain-block",
      count,
    );
  },
};

window.calendarBench = api;
