/**
 * Time zones of calendar data: the user's zone, IANA names, the Windows names that Microsoft
 * software writes into invitations, and wall-clock time in a zone against epoch seconds.
 */
import { IANAZone } from "luxon";

/** The zone computed in when a stored or received zone name is unknown. */
export const DEFAULT_TIME_ZONE = "Europe/Stockholm";

/** Calendar fields as a clock in some zone shows them; month 1-12. */
export interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second?: number;
}

/** Windows zone names as invitations from Microsoft software carry them, by exact name. */
export const WINDOWS_TIME_ZONES: Readonly<Record<string, string>> = Object.freeze({
  "W. Europe Standard Time": "Europe/Berlin",
  "Central Europe Standard Time": "Europe/Budapest",
  "Central European Standard Time": "Europe/Warsaw",
  "Romance Standard Time": "Europe/Paris",
  "GMT Standard Time": "Europe/London",
  "Greenwich Standard Time": "Atlantic/Reykjavik",
  "FLE Standard Time": "Europe/Helsinki",
  "GTB Standard Time": "Europe/Bucharest",
  "E. Europe Standard Time": "Europe/Chisinau",
  "Russian Standard Time": "Europe/Moscow",
  "Turkey Standard Time": "Europe/Istanbul",
  UTC: "Etc/UTC",
  "Eastern Standard Time": "America/New_York",
  "Central Standard Time": "America/Chicago",
  "Mountain Standard Time": "America/Denver",
  "Pacific Standard Time": "America/Los_Angeles",
  "Atlantic Standard Time": "America/Halifax",
  "SA Pacific Standard Time": "America/Bogota",
  "E. South America Standard Time": "America/Sao_Paulo",
  "Israel Standard Time": "Asia/Jerusalem",
  "Arabian Standard Time": "Asia/Dubai",
  "India Standard Time": "Asia/Kolkata",
  "SE Asia Standard Time": "Asia/Bangkok",
  "China Standard Time": "Asia/Shanghai",
  "Tokyo Standard Time": "Asia/Tokyo",
  "Korea Standard Time": "Asia/Seoul",
  "AUS Eastern Standard Time": "Australia/Sydney",
  "New Zealand Standard Time": "Pacific/Auckland",
});

/** The environment's zone as an IANA name; never fails. */
export function getLocalTimeZone(): string {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    return zone || DEFAULT_TIME_ZONE;
  } catch {
    return DEFAULT_TIME_ZONE;
  }
}

// Asking the date library builds a formatter each time; the expansion asks once per occurrence.
const validity = new Map<string, boolean>();

export function isValidTimeZone(name: string): boolean {
  let valid = validity.get(name);
  if (valid === undefined) {
    valid = IANAZone.isValidZone(name);
    validity.set(name, valid);
  }
  return valid;
}

/** A TZID value as an IANA name: a valid zone unchanged, a known Windows name translated, else null. */
export function normalizeTimeZone(text: string | null | undefined): string | null {
  if (!text) return null;
  let name = text.trim();
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1);
  if (isValidTimeZone(name)) return name;
  return Object.prototype.hasOwnProperty.call(WINDOWS_TIME_ZONES, name) ? (WINDOWS_TIME_ZONES[name] ?? null) : null;
}

// A zone nobody recognises computes in the product's home zone, not the machine's: the same
// stored row then reads the same on every machine.
function zoneOrDefault(zone: string): string {
  return zone && isValidTimeZone(zone) ? zone : DEFAULT_TIME_ZONE;
}

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
// Per zone and UTC day: the zone's offset in minutes when it holds all day, NaN on a day the
// clocks change. Asking the date library costs a formatter pass; a month's expansion asks a few
// thousand times about a few dozen days.
const dayOffsets = new Map<string, Map<number, number>>();
const DAYS_KEPT = 50_000;

function offsetMinutes(zone: string, ms: number): number {
  const iana = IANAZone.create(zone);
  const day = Math.floor(ms / DAY_MS);
  let days = dayOffsets.get(zone);
  if (!days || days.size > DAYS_KEPT) {
    days = new Map();
    dayOffsets.set(zone, days);
  }
  let known = days.get(day);
  if (known === undefined) {
    const atStart = iana.offset(day * DAY_MS);
    known = atStart === iana.offset((day + 1) * DAY_MS - 1) ? atStart : Number.NaN;
    days.set(day, known);
  }
  return Number.isNaN(known) ? iana.offset(ms) : known;
}

/**
 * The instant a clock in `zone` shows as `wall`, in whole seconds. A time inside a spring-forward
 * gap moves forward by the gap's length; a time the clocks show twice takes the offset the zone has
 * at the wall time read as UTC, whenever that is one of the two.
 */
export function wallClockToEpoch(wall: WallClock, zone: string): number {
  const name = zoneOrDefault(zone);
  const local = Date.UTC(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, wall.second ?? 0);
  const first = offsetMinutes(name, local);
  let guess = local - first * MINUTE_MS;
  const second = offsetMinutes(name, guess);
  if (second !== first) {
    guess -= (second - first) * MINUTE_MS;
    const third = offsetMinutes(name, guess);
    // Neither offset gives back the wall time: it lies in a gap, and moves forward across it.
    if (third !== second) guess = local - Math.min(second, third) * MINUTE_MS;
  }
  return Math.round(guess / 1000);
}

export function epochToWallClock(epochSeconds: number, zone: string): Required<WallClock> {
  const ms = epochSeconds * 1000;
  const shown = new Date(ms + offsetMinutes(zoneOrDefault(zone), ms) * MINUTE_MS);
  return {
    year: shown.getUTCFullYear(),
    month: shown.getUTCMonth() + 1,
    day: shown.getUTCDate(),
    hour: shown.getUTCHours(),
    minute: shown.getUTCMinutes(),
    second: shown.getUTCSeconds(),
  };
}

/** The same routine under the name the calendar views use. */
export const normalizeTimeZoneId = normalizeTimeZone;
