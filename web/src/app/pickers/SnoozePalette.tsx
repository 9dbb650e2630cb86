import { Clock } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../locales";
import { useFocusTrap } from "../shared/useFocusTrap";
import { snoozeOptionsFor } from "./timePhrases";

export interface SnoozePaletteProps {
  /** null while the picker is closed. */
  threadSubject: string | null;
  onPick(untilMs: number, label: string): void;
  onClose(): void;
}
export type SnoozePickerProps = SnoozePaletteProps;

/** The keyboard-first snooze dialog: type a time or pick a standard moment. */
export function SnoozePalette(props: SnoozePaletteProps) {
  if (props.threadSubject === null) return null;
  // Mounted afresh on each opening, so the clock, the query and the active row start over.
  return <OpenPalette {...props} threadSubject={props.threadSubject} />;
}
export const SnoozePicker = SnoozePalette;

function OpenPalette({ threadSubject, onPick, onClose }: SnoozePaletteProps & { threadSubject: string }) {
  const t = useT();
  const [now] = useState(() => new Date());
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const ids = useId();
  useFocusTrap(dialog);

  useEffect(() => {
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);

  const rows = useMemo(() => snoozeOptionsFor(query, now, t), [query, now, t]);
  const activeIndex = Math.max(0, Math.min(active, rows.length - 1));

  // The arrows can walk past the list's height ("nästa" offers ten rows).
  useEffect(() => {
    list.current?.children[activeIndex]?.scrollIntoView?.({ block: "nearest" });
  }, [activeIndex]);

  const pick = (index: number) => {
    const row = rows[index];
    if (row) onPick(row.at.getTime(), row.label);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // While an input method is composing, these keys belong to it.
    if (e.nativeEvent.isComposing) return;
    switch (e.key) {
      case "Escape":
        onClose();
        break;
      case "Enter":
        pick(activeIndex);
        break;
      case "ArrowDown":
        setActive(Math.max(0, Math.min(activeIndex + 1, rows.length - 1)));
        break;
      case "ArrowUp":
        setActive(Math.max(activeIndex - 1, 0));
        break;
      default:
        return;
    }
    // The palette owns these keys while it is open; the window's shortcuts must not see them too.
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      className="v2-snooze-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={dialog} className="v2-snooze-palette" role="dialog" aria-label={t("7-i6oV")}>
        <div className="v2-snooze-header">
          <Clock size={14} aria-hidden />
          <span className="v2-snooze-title">{t("fARPC8")}</span>
          {threadSubject !== "" && <span className="v2-snooze-subject">"{threadSubject}"</span>}
        </div>
        <input
          ref={input}
          className="v2-snooze-input"
          value={query}
          placeholder={t("0QR51G")}
          aria-controls={`${ids}rows`}
          aria-activedescendant={rows.length > 0 ? `${ids}row${activeIndex}` : undefined}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
        />
        {rows.length === 0 ? (
          <div className="v2-snooze-empty">{t("NMQCRF")}</div>
        ) : (
          <div ref={list} id={`${ids}rows`} className="v2-snooze-rows" role="listbox">
            {rows.map((row, i) => (
              <div
                key={row.label}
                id={`${ids}row${i}`}
                role="option"
                aria-selected={i === activeIndex}
                className={i === activeIndex ? "v2-snooze-row is-active" : "v2-snooze-row"}
                onMouseEnter={() => setActive(i)}
                // Keep the focus in the field, so typing and the keys go on working after a hover.
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(i)}
              >
                <row.Icon size={14} aria-hidden className="v2-snooze-row-icon" />
                <span className="v2-snooze-label">{row.label}</span>
                <span className="v2-snooze-hint">{row.hint}</span>
                {i === activeIndex && <kbd className="v2-snooze-enter">↵</kbd>}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
