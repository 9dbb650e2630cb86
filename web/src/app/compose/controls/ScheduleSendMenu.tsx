import { CalendarClock } from "lucide-react";
import { useState } from "react";
import { useT } from "../../../locales";
import {
  customScheduleLabel,
  fromLocalInputValue,
  scheduleSendOptions,
  toLocalInputValue,
  type ScheduleOption,
} from "./scheduleSendOptions";

export interface ScheduleSendMenuProps {
  onPick(atMs: number, label: string): void;
}

/**
 * The quick schedule-send moments, as a menu above the composer's schedule button. Its caller
 * places and closes it.
 */
export function ScheduleSendMenu({ onPick }: ScheduleSendMenuProps) {
  const t = useT();
  // Fixed when the menu is shown: "In 2 hours" means two hours from opening the menu.
  const [options] = useState(() => scheduleSendOptions(Date.now(), t));
  const [picking, setPicking] = useState<ScheduleOption | null>(null);
  const [value, setValue] = useState("");

  const chosen = fromLocalInputValue(value);
  const chosenValid = chosen !== null && chosen.getTime() > Date.now();

  return (
    <div className="v2-popover v2-anim-in v2-schedule-menu" role="menu" aria-label={t("5SJqPq")}>
      <div className="v2-schedule-heading">
        <CalendarClock size={13} aria-hidden />
        {t("5SJqPq")}
      </div>
      {options.map((o) => (
        <button
          key={o.label}
          type="button"
          role="menuitem"
          className="v2-menu-item"
          aria-expanded={o.custom ? picking !== null : undefined}
          onClick={() => {
            if (o.custom) {
              setPicking(o);
              setValue(toLocalInputValue(o.at));
            } else {
              onPick(o.at.getTime(), o.label);
            }
          }}
        >
          <span>{o.label}</span>
          <span className="v2-schedule-short">{o.short}</span>
        </button>
      ))}
      {picking && (
        <form
          className="v2-schedule-pick"
          onSubmit={(e) => {
            e.preventDefault();
            if (chosen && chosenValid) onPick(chosen.getTime(), customScheduleLabel(chosen));
          }}
        >
          <input
            type="datetime-local"
            className="v2-input"
            aria-label={t("composerControls.scheduleWhen")}
            min={toLocalInputValue(new Date())}
            value={value}
            autoFocus
            onChange={(e) => setValue(e.target.value)}
          />
          <button type="submit" className="v2-btn v2-btn-accent" disabled={!chosenValid}>
            {t("composerControls.scheduleAt")}
          </button>
        </form>
      )}
    </div>
  );
}
