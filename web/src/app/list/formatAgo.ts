import type { useT } from "../../locales";

/** A translator as `useT` hands it out. */
export type Translate = ReturnType<typeof useT>;

/**
 * A short relative age ("12 s ago", "3 min ago", "2 h ago", "4 days ago"). Each unit is taken
 * from the previous one already rounded, so 59.6 s reads as one minute, not "60 s ago".
 */
export function formatAgo(t: Translate, durationMs: number): string {
  const s = Math.max(0, Math.round(durationMs / 1000));
  if (s < 60) return t("i1boVQ", { s });
  const m = Math.round(s / 60);
  if (m < 60) return t("nd7Lat", { m });
  const h = Math.round(m / 60);
  if (h < 24) return t("rzKBEr", { h });
  return t("LOpWHM", { d: Math.round(h / 24) });
}
