import { Clock } from "lucide-react";
import { useT } from "../../locales";
import { comeBackOptions } from "./timePhrases";

export interface ComeBackMenuProps {
  onPick(atMs: number, label: string): void;
}

/**
 * The standard come-back moments as a small menu above the composers' remind button. Its caller
 * places it (inside a positioned wrapper around the button) and closes it.
 */
export function ComeBackMenu({ onPick }: ComeBackMenuProps) {
  const t = useT();
  // Worked out afresh on every draw: a menu left open over lunch should not offer a past "Later today".
  const options = comeBackOptions(new Date(), t);
  return (
    <div className="v2-popover v2-anim-in v2-comeback-menu" role="menu" aria-label={t("onQ5Fy")}>
      <div className="v2-comeback-heading">
        <Clock size={13} aria-hidden />
        {t("onQ5Fy")}
      </div>
      {options.map((o) => (
        <button
          key={o.label}
          type="button"
          role="menuitem"
          className="v2-menu-item"
          onClick={() => onPick(o.at.getTime(), o.label)}
        >
          <span>{o.label}</span>
          <span className="v2-comeback-hint">{o.hint}</span>
        </button>
      ))}
    </div>
  );
}
