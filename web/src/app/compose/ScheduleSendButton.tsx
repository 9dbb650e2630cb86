/**
 * The calendar-clock button of a composer's action bar with the schedule menu it opens. While a
 * time is pending the button is drawn armed and a click with the menu closed cancels the time.
 */
import { CalendarClock } from "lucide-react";
import { useCallback, useRef } from "react";
import { useT } from "../../locales";
import { ScheduleSendMenu } from "./controls/ScheduleSendMenu";
import { useDismissOnOutside } from "./popoverHelpers";

export interface ScheduleSendButtonProps {
  /** The label of the pending time, or null without one. */
  pendingLabel: string | null;
  open: boolean;
  /** The host closes its other pop-ups when the menu opens. */
  onOpenChange(open: boolean): void;
  onPick(at: number, label: string): void;
  onCancel(): void;
  /** The class the button carries while a time is pending. */
  armedClass: string;
  /** With it, the pending label shows in a small badge above the closed button. */
  badgeClass?: string;
  iconSize: number;
}

export function ScheduleSendButton(props: ScheduleSendButtonProps) {
  const { pendingLabel, open, onOpenChange, badgeClass } = props;
  const t = useT();
  const anchor = useRef<HTMLSpanElement>(null);
  const close = useCallback(() => onOpenChange(false), [onOpenChange]);
  useDismissOnOutside(open, anchor, close);
  return (
    <span ref={anchor} className="v2-compose-anchor">
      {badgeClass && pendingLabel !== null && !open && <span className={badgeClass}>{pendingLabel}</span>}
      <button
        type="button"
        className={`v2-compose-icon-btn${pendingLabel !== null ? ` ${props.armedClass}` : ""}`}
        title={pendingLabel !== null ? t("ycQR-q", { pendingScheduleLabel: pendingLabel }) : t("qZrkHH")}
        aria-label={pendingLabel !== null ? t("VnxfGt", { pendingScheduleLabel: pendingLabel }) : t("5SJqPq")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (pendingLabel !== null && !open) props.onCancel();
          else onOpenChange(!open);
        }}
      >
        <CalendarClock size={props.iconSize} aria-hidden />
      </button>
      {open && <ScheduleSendMenu onPick={props.onPick} />}
    </span>
  );
}
