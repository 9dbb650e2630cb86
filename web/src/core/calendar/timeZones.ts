/**
 * Time zones of calendar data: the user's zone, IANA names, the Windows names that Microsoft
 * software writes into invitations, and wall-clock time in a zone against epoch seconds.
 */
import { DateTime, IANAZone } from "luxon";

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

/**
 * The instant a clock in `zone` shows as `wall`, in whole seconds. A time inside a spring-forward
 * gap moves forward by the gap's length.
 */
export function wallClockToEpoch(wall: WallClock, zone: string): number {
  const time = DateTime.fromObject(
    { year: wall.year, month: wall.month, day: wall.day, hour: wall.hour, minute: wall.minute, second: wall.second ?? 0 },
    { zone: zoneOrDefault(zone) },
  );
  return Math.round(time.toMillis() / 1000);
}

export function epochToWallClock(epochSeconds: number, zone: string): Required<WallClock> {
  const time = DateTime.fromMillis(epochSeconds * 1000, { zone: zoneOrDefault(zone) });
  return { year: time.year, month: time.month, day: time.day, hour: time.hour, minute: time.minute, second: time.second };
}

/** The same routine under the name the calendar views use. */
export const normalizeTimeZoneId = normalizeTimeZone;
