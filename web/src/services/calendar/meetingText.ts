/**
 * Online-meeting links in event texts: finding the join link, and taking out the boilerplate that
 * invitations and safety banners put around it, so that a description shows what people wrote.
 */

/** The public hosts the meeting services and their link wrappers use, in one place. */
export const MEETING_HOSTS = {
  googleMeet: "meet.google.com",
  teams: "teams.microsoft.com",
  zoom: "zoom.us",
  /** Microsoft's short links ("/joinTeamsMeeting"). */
  microsoftShortLinks: "aka.ms",
  /** Google's click-through redirects ("/url?q="). */
  googleRedirect: "www.google.com",
} as const;

const hostPattern = (host: string) => host.replace(/\./g, "\\.");
const H = {
  meet: hostPattern(MEETING_HOSTS.googleMeet),
  teams: hostPattern(MEETING_HOSTS.teams),
  zoom: hostPattern(MEETING_HOSTS.zoom),
  aka: hostPattern(MEETING_HOSTS.microsoftShortLinks),
  google: hostPattern(MEETING_HOSTS.googleRedirect),
};

// The run a join link continues with: anything up to white space, a tag, a quote or a bracket.
const RUN = `[^\\s<>")]+`;
const MEETING_LINK = new RegExp(
  [`https://${H.meet}/[A-Za-z0-9-]+`, `https://${H.teams}/l/meetup-join/${RUN}`, `https://(?:[A-Za-z0-9.]+\\.)?${H.zoom}/j/${RUN}`].join("|"),
  "i",
);

/** The first online-meeting join link in the text (Meet, Teams or Zoom), as written; null without one. */
export function extractMeetingUrl(text: string | null | undefined): string | null {
  if (!text) return null;
  return MEETING_LINK.exec(text)?.[0] ?? null;
}

// A dial-in block opens and closes with a line such as "-::::::::::::::::-".
const SEPARATOR = /^-[:~]{6,}-?$/;
const BANNER = /^(?:(?:du får inte ofta e-post från|you don't often get email from)\b|läs om varför det här är viktigt|learn why this is important)/i;
const UNDERSCORES = /^_{8,}$/;
const TEAMS_LINE = new RegExp(
  `${H.teams}/(?:l/meetup-join|l/chat|meetingoptions)|${H.aka}/joinTeamsMeeting|${H.google}/url\\?q=\\S*(?:${H.teams}|${H.meet})`,
  "i",
);
const LINK_LABELS = new Set(["meeting options", "mötesalternativ", "learn more", "läs mer", "möteschatt", "anslutningsanteckningar", "meeting chat"]);
const PERCENT_ESCAPE = /%[0-9a-f]{2}/gi;

/** A short label such as "Join" that only introduces the link below it. */
function isLinkLabel(line: string): boolean {
  const trimmed = line.trim();
  return (trimmed.length <= 16 && !/[.!?:]$/.test(trimmed)) || /microsoft teams/i.test(trimmed);
}

function isEncodedJunk(line: string): boolean {
  return line.length > 12 && !line.includes(" ") && (line.match(PERCENT_ESCAPE)?.length ?? 0) >= 2;
}

/** The description without join blocks, safety banners, link labels and encoded link debris. */
export function cleanEventDescription(text: string | null | undefined): string {
  if (!text) return "";
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const kept: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (SEPARATOR.test(lines[i] as string)) {
      const close = lines.findIndex((l, j) => j > i && SEPARATOR.test(l));
      if (close > i) {
        i = close;
        continue;
      }
    }
    kept.push(lines[i] as string);
  }
  const drop = new Set<number>();
  kept.forEach((line, i) => {
    const trimmed = line.trim();
    const lower = trimmed.toLowerCase();
    if (BANNER.test(trimmed) || UNDERSCORES.test(trimmed) || LINK_LABELS.has(lower) || isEncodedJunk(trimmed)) drop.add(i);
    else if (TEAMS_LINE.test(trimmed)) {
      drop.add(i);
      if (i > 0 && isLinkLabel(kept[i - 1] as string)) drop.add(i - 1);
    }
  });
  return kept
    .filter((_, i) => !drop.has(i))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
