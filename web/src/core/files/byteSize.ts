/**
 * A file's size as the user reads it. The views spell the kilobyte two ways today: the reading
 * pane's attachment strip and the quick reply write "KB", the compose chips and task attachments
 * "kB"; the rule is the same for both.
 */

/** How the kilobyte is spelt where the size is shown. */
export type KilobyteUnit = "KB" | "kB";

const KIB = 1024;
const MIB = 1024 * 1024;

/** "1023 B", "1 KB" … "1024 KB", "1.0 MB": whole kibibytes below one mebibyte, one decimal above. */
export function byteSizeLabel(bytes: number, kilobyte: KilobyteUnit): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} ${kilobyte}`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}
