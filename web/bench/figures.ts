/** The `q` quantile of `xs` (nearest rank, rounding down); `xs` is left as it is. */
export function quantile(xs: readonly number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] as number;
}

export const mean = (xs: readonly number[]): number => xs.reduce((a, b) => a + b, 0) / xs.length;

/** Whether a p95 meets an absolute goal, as the benchmarks print it beside their ratios. */
export const underGoal = (p95: number, limitMs: number): string =>
  `goal: p95 under ${limitMs} ms, ${p95 < limitMs ? "met" : "not met"}`;

/** A script profile as Chromium's DevTools protocol gives it (`Profiler.stop`). */
export interface ScriptProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
  samples?: number[];
  timeDeltas?: number[];
}

/**
 * The functions that took the most of a profile's samples themselves, as printable lines ("ms
 * name file:line"), for reading where a benchmark's time goes; idle time is left out.
 */
export function profileHotspots(profile: ScriptProfile, limit: number): string[] {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n.callFrame]));
  const self = new Map<string, number>();
  const samples = profile.samples ?? [];
  const deltas = profile.timeDeltas ?? [];
  for (let i = 0; i < samples.length; i += 1) {
    const frame = nodes.get(samples[i] as number);
    if (!frame || frame.functionName === "(idle)") continue;
    const file = frame.url.slice(frame.url.lastIndexOf("/") + 1);
    const name = `${frame.functionName || "(anonymous)"} ${file}:${frame.lineNumber + 1}`;
    // A sample's time runs until the next one.
    self.set(name, (self.get(name) ?? 0) + ((deltas[i + 1] ?? 0) as number));
  }
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, limit)
    .map(([name, us]) => `${(us / 1000).toFixed(1).padStart(8)} ms  ${name}`);
}
