/**
 * What changed in each version, and which of it a user has not seen yet. The table is ours,
 * written by hand in English (shown as written whatever the interface language), newest first;
 * its first entry is always the running program's version, which a test holds to.
 */
import { getVersion } from "../../host/info";
import { monthNameLong } from "../shared/dates";

/** One version's release notes. */
export interface ReleaseNote {
  version: string;
  /** YYYY-MM-DD. */
  date: string;
  highlights: { title: string; detail?: string }[];
}

export const releaseNotes: readonly ReleaseNote[] = [
  {
    version: "1.31.3",
    date: "2026-12-14",
    highlights: [
      { title: "Welcome screen for a fresh start", detail: "A window without a mail account now says so and opens the account setup in one click." },
      { title: "Sign in again from the banner", detail: "An account whose login has expired shows a banner that renews it without removing the account." },
      { title: "Support chat with diagnostics", detail: "Attach the end of the log to a bug report; addresses and keys are masked and you see everything before it is sent." },
    ],
  },
  {
    version: "1.31.2",
    date: "2026-12-02",
    highlights: [
      { title: "New-mail toasts you can act on", detail: "Archive straight from the toast; Ctrl+Z puts the conversation back where it was." },
      { title: "Steadier log files", detail: "Older logs are kept under their date, so the newest is always easy to find." },
    ],
  },
  {
    version: "1.31.1",
    date: "2026-11-20",
    highlights: [
      { title: "Faster first paint of the thread list" },
      { title: "Calendar invitations", detail: "Answers to meeting invitations are sent from the account they came to." },
    ],
  },
  {
    version: "1.31.0",
    date: "2026-11-06",
    highlights: [
      { title: "Files view", detail: "Every attachment of every account in one place, with filters by kind and sender." },
      { title: "Team tasks", detail: "Tasks made from mail can be shared with the people you work with." },
    ],
  },
  {
    version: "1.30.0",
    date: "2026-10-15",
    highlights: [
      { title: "Snooze across devices", detail: "A snoozed conversation comes back on every computer you are signed in on." },
      { title: "Pop-out windows", detail: "Open a conversation or a draft in a window of its own." },
    ],
  },
  {
    version: "1.29.0",
    date: "2026-09-24",
    highlights: [
      { title: "Undo send", detail: "Every message waits four seconds before it leaves, long enough to change your mind." },
      { title: "Keyboard map", detail: "Press ? to see every shortcut of the main window." },
    ],
  },
];

const SEEN_KEY = "dariv_whatsnew_seen_version";

/** 1 when a is the newer version, -1 when b is, 0 when they name the same one. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) =>
    v.split(".").map((p) => {
      const n = /^\d+$/.test(p) ? Number.parseInt(p, 10) : Number.NaN;
      return Number.isFinite(n) ? n : 0;
    });
  const left = parts(a);
  const right = parts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

/** The entries newer than the seen version, in table order; only the newest when none was seen. */
export function notesSince(seen: string | null, table: readonly ReleaseNote[] = releaseNotes): ReleaseNote[] {
  if (seen === null) return table.slice(0, 1);
  return table.filter((note) => compareVersions(note.version, seen) > 0);
}

export function getSeenWhatsNewVersion(): string | null {
  try {
    return localStorage.getItem(SEEN_KEY);
  } catch {
    return null;
  }
}

export function setSeenWhatsNewVersion(version: string): void {
  try {
    localStorage.setItem(SEEN_KEY, version);
  } catch {
    // A profile that refuses storage shows the notes again next time; nothing worse.
  }
}

/** The running program's version, or null when the host cannot tell. */
export async function getAppVersion(): Promise<string | null> {
  try {
    const version = await getVersion();
    return version ? version : null;
  } catch {
    return null;
  }
}

export function whatsNewDecision(
  seen: string | null,
  current: string | null,
  table: readonly ReleaseNote[] = releaseNotes,
): { show: boolean; notes: ReleaseNote[] } {
  if (!current || seen === current) return { show: false, notes: [] };
  const notes = notesSince(seen, table);
  return { show: notes.length > 0, notes };
}

/** "2026-08-31" as day, month name in the interface's language and year; anything else as given. */
export function formatReleaseDate(date: string): string {
  const [year, month, day] = date.split("-").map((p) => (/^\d+$/.test(p) ? Number.parseInt(p, 10) : 0));
  if (!year || !month || !day || month > 12) return date;
  return `${day} ${monthNameLong(month - 1)} ${year}`;
}
