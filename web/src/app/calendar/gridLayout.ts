/**
 * The arithmetic of the time grids and the month grid: lanes of overlapping events, where a block
 * sits in a day column, the slot a double click proposes, and the 42 days of a month page.
 */
import { plusDays, startOfIsoWeek } from "../shared/dates";
import { touchesDay, type CalendarViewEvent } from "./calendarData";

export const HOUR_HEIGHT = 44;
export const PREVIEW_HOUR_HEIGHT = 32;
export const GUTTER_WIDTH = 52;
export const WORK_START_HOUR = 8;
export const WORK_END_HOUR = 18;
export const MIN_BLOCK_HEIGHT = 18;
export const SNAP_MINUTES = 15;
export const LATEST_START_MINUTE = 1425;
export const PROPOSED_MINUTES = 60;
export const INITIAL_SCROLL_HOURS = 7;
export const MONTH_CHIPS = 3;
export const MONTH_DAYS = 42;

export interface LaneItem<E extends { start: Date; end: Date } = CalendarViewEvent> {
  event: E;
  lane: number;
  lanes: number;
}

/**
 * Side-by-side lanes: events that overlap, directly or through another, share a cluster; each
 * takes the lowest lane free at its start. Events that only touch end to start do not overlap.
 */
export function layoutLanes<E extends { start: Date; end: Date }>(events: readonly E[]): LaneItem<E>[] {
  const sorted = [...events].sort((a, b) => a.start.getTime() - b.start.getTime() || b.end.getTime() - a.end.getTime());
  const out: LaneItem<E>[] = [];
  let cluster: E[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    const laneEnds: number[] = [];
    const placed: Array<{ event: E; lane: number }> = [];
    for (const event of cluster) {
      const start = event.start.getTime();
      let lane = laneEnds.findIndex((end) => end <= start);
      if (lane < 0) {
        lane = laneEnds.length;
        laneEnds.push(0);
      }
      laneEnds[lane] = event.end.getTime();
      placed.push({ event, lane });
    }
    for (const p of placed) out.push({ ...p, lanes: laneEnds.length });
    cluster = [];
  };
  for (const event of sorted) {
    if (cluster.length > 0 && event.start.getTime() >= clusterEnd) close();
    if (cluster.length === 0) clusterEnd = -Infinity;
    cluster.push(event);
    clusterEnd = Math.max(clusterEnd, event.end.getTime());
  }
  if (cluster.length > 0) close();
  return out;
}

export interface BlockGeometry {
  top: number;
  height: number;
  /** Percent of the column and the pixels added to it. */
  leftPercent: number;
  leftPx: number;
  widthPercent: number;
  widthPx: number;
  /** The time line shows only above this height. */
  showTime: boolean;
  showAttendees: boolean;
  paddingY: number;
}

export function blockGeometry(event: { start: Date; end: Date }, day: Date, lane: number, lanes: number, hourHeight: number): BlockGeometry {
  const dayStart = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const s = Math.max(0, (event.start.getTime() - dayStart) / 60_000);
  const e = Math.min(1440, (event.end.getTime() - dayStart) / 60_000);
  const top = (s / 60) * hourHeight;
  const height = Math.max(MIN_BLOCK_HEIGHT, ((e - s) / 60) * hourHeight - 3);
  const share = 100 / lanes;
  return {
    top,
    height,
    leftPercent: lane * share,
    leftPx: 3,
    widthPercent: share,
    widthPx: -5,
    showTime: height > 30,
    showAttendees: height > 64,
    paddingY: height < 32 ? 2 : 4,
  };
}

/** The hour slot a double click `y` pixels below the column's top proposes. */
export function slotAt(day: Date, y: number, hourHeight: number): { start: Date; end: Date } {
  const snapped = Math.round(((y / hourHeight) * 60) / SNAP_MINUTES) * SNAP_MINUTES;
  const minutes = Math.min(LATEST_START_MINUTE, Math.max(0, snapped));
  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minutes);
  return { start, end: new Date(start.getTime() + PROPOSED_MINUTES * 60_000) };
}

/** The events touching the day, by start. */
export function eventsOfDay<E extends CalendarViewEvent>(events: readonly E[], day: Date): E[] {
  return events.filter((e) => touchesDay(e, day)).sort((a, b) => a.start.getTime() - b.start.getTime());
}

/** The 42 days from the Monday on or before the 1st of the anchor's month. */
export function monthGridDays(anchor: Date): Date[] {
  const first = startOfIsoWeek(new Date(anchor.getFullYear(), anchor.getMonth(), 1));
  return Array.from({ length: MONTH_DAYS }, (_, k) => plusDays(first, k));
}

/** The chips a month cell shows and how many it leaves out. */
export function monthCellEvents<E extends CalendarViewEvent>(events: readonly E[], day: Date): { chips: E[]; overflow: number } {
  const all = eventsOfDay(events, day);
  return { chips: all.slice(0, MONTH_CHIPS), overflow: Math.max(0, all.length - MONTH_CHIPS) };
}

/** Top of the now line in a column. */
export function nowLineTop(now: Date, hourHeight: number): number {
  return ((now.getHours() * 60 + now.getMinutes()) / 60) * hourHeight;
}
