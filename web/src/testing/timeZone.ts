import { afterAll, beforeAll } from "vitest";

/**
 * Runs the enclosing tests (a file, or the `describe` it is called in) in the time zone `zone`,
 * and gives the process its own zone back afterwards. Dates meant in that zone must be built
 * inside the tests, once it is in force.
 */
export function useTimeZone(zone: string): void {
  const saved = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });
}
