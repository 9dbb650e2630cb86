import { Flame, Trophy } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "../../locales";
import { getInboxZeroStreak, type InboxZeroStreak } from "../chrome/activityStats";

const NO_STREAK: InboxZeroStreak = { currentStreak: 0, bestStreak: 0 };

/** The event the footer raises when the inbox has just been emptied. */
const INBOX_ZERO_EVENT = "dariv-inbox-zero";

function greetingId(hour: number) {
  if (hour < 12) return "BbKyi7" as const;
  if (hour < 17) return "dnkici" as const;
  return "iShgss" as const;
}

/** What an empty inbox shows instead of rows: a greeting for the time of day and the inbox-zero streaks. */
export function InboxZeroScreen() {
  const t = useT();
  const [streak, setStreak] = useState<InboxZeroStreak>(NO_STREAK);

  useEffect(() => {
    let gone = false;
    const load = () => {
      getInboxZeroStreak().then(
        (next) => {
          if (!gone) setStreak(next);
        },
        // A failed read keeps what was shown.
        () => undefined,
      );
    };
    load();
    window.addEventListener(INBOX_ZERO_EVENT, load);
    return () => {
      gone = true;
      window.removeEventListener(INBOX_ZERO_EVENT, load);
    };
  }, []);

  return (
    <div className="v2-inbox-zero">
      <div className="v2-inbox-zero-inner">
        <svg className="v2-inbox-zero-icon" width="48" height="48" viewBox="0 0 48 48" fill="none" aria-hidden="true">
          <circle
            cx="24"
            cy="24"
            r="22"
            stroke="var(--v2-accent)"
            strokeWidth="1.5"
            strokeDasharray="4 3"
            opacity="0.4"
          />
          <path
            d="M16 24.5 L21.5 30 L33 18"
            stroke="var(--v2-accent)"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
        <div className="v2-inbox-zero-title">{t(greetingId(new Date().getHours()))}</div>
        <div className="v2-inbox-zero-subtitle">{t("SWFmJK")}</div>
        {streak.currentStreak > 0 && (
          <div className="v2-inbox-zero-streaks">
            <div className="v2-inbox-zero-streak-card">
              <Flame size={16} color="var(--v2-accent)" aria-hidden="true" />
              <span className="v2-inbox-zero-streak-value">{streak.currentStreak}</span>
              <span className="v2-inbox-zero-streak-label">{t("7k_U9A", { 0: streak.currentStreak })}</span>
            </div>
            {streak.bestStreak > 1 && (
              <div className="v2-inbox-zero-streak-card">
                <Trophy size={16} color="var(--v2-success)" aria-hidden="true" />
                <span className="v2-inbox-zero-streak-value">{streak.bestStreak}</span>
                <span className="v2-inbox-zero-streak-label">{t("LQvlTw")}</span>
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
