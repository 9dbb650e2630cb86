/** The `q` quantile of `xs` (nearest rank, rounding down); `xs` is left as it is. */
export function quantile(xs: readonly number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] as number;
}

export const mean = (xs: readonly number[]): number => xs.reduce((a, b) => a + b, 0) / xs.length;

/** Whether a p95 meets an absolute goal, as the benchmarks print it beside their ratios. */
export const underGoal = (p95: number, limitMs: number): string =>
  `goal: p95 under ${limitMs} ms, ${p95 < limitMs ? "met" : "not met"}`;
