import { renderMessage } from "../../locales";

/** A short text for a time to reply in minutes: "< 1 min", "45 min", "2 h", "2 h 5 m". */
export function formatReplyDuration(minutes: number): string {
  // Also what a missing average (NaN) shows.
  if (!(minutes >= 1)) return renderMessage("footer.replyDuration", { form: "under" });
  if (minutes < 60) return renderMessage("footer.replyDuration", { form: "minutes", minutes: Math.round(minutes) });
  let hours = Math.floor(minutes / 60);
  let rest = Math.round(minutes - hours * 60);
  if (rest === 60) {
    hours += 1;
    rest = 0;
  }
  return renderMessage("footer.replyDuration", { form: rest === 0 ? "hours" : "hoursMinutes", hours, minutes: rest });
}
