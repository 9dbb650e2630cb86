/**
 * The dialog that edits a task's repeat rule. It works on the editable form of the rule and writes
 * the RRULE text back only on Save.
 */
import { Repeat, X } from "lucide-react";
import { useMemo, useRef, useState, type ReactNode } from "react";
import {
  ICS_DAYS,
  rruleToTaskState,
  taskStateToRrule,
  type IcsDay,
  type RecurrenceOrdinal,
  type TaskRecurrenceState,
} from "../../core/tasks/taskRecurrence";
import { useT, type MessageKey } from "../../locales";
import { describeRecurrence } from "../reading/describeRecurrence";
import { cachedDateFormat } from "../shared/locale";
import { useFocusTrap } from "../shared/useFocusTrap";
import { MonthDatePicker, TaskIconButton } from "./taskControls";

export interface TaskRecurrenceDialogProps {
  /** The task's RRULE text, or null for a task that does not repeat. */
  rule: string | null;
  /** "YYYY-MM-DD": the task's due date, else today. */
  anchorDate: string;
  locale: string;
  onSave(rule: string | null): void;
  onClose(): void;
}

const ORDINALS: ReadonlyArray<readonly [RecurrenceOrdinal, MessageKey]> = [
  [1, "brgduK"],
  [2, "J7USzT"],
  [3, "kJGm-0"],
  [4, "-gpwD3"],
  [-1, "vz-DNp"],
];

const FREQUENCIES: ReadonlyArray<readonly [TaskRecurrenceState["freq"], MessageKey]> = [
  ["daily", "eualBF"],
  ["weekly", "MZIuuv"],
  ["monthly", "uIVitl"],
  ["yearly", "VqhmYa"],
];

/** Local noon of a "YYYY-MM-DD" date: the same calendar day in every zone. */
function noonOf(iso: string): Date {
  const [y, m, d] = iso.split("-").map(Number);
  return new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1, 12);
}

/** A whole number out of the typed text within the field's range; null for text that is no number. */
export function clampedWhole(text: string, min: number, max: number): number | null {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? null : Math.min(max, Math.max(min, value));
}

function NumberField({ value, min, max, onChange, label }: { value: number; min: number; max: number; onChange(n: number): void; label?: string }) {
  return (
    <input
      type="number"
      className="v2-input v2-task-rec-number"
      min={min}
      max={max}
      value={value}
      aria-label={label}
      onChange={(e) => {
        const next = clampedWhole(e.target.value, min, max);
        // An emptied field keeps its value: React puts the old number back.
        if (next !== null) onChange(next);
      }}
    />
  );
}

function ChoiceList<V extends string | number>({ value, options, onChange, label }: { value: V; options: ReadonlyArray<readonly [V, string]>; onChange(v: V): void; label?: string }) {
  return (
    <select
      className="v2-input v2-task-rec-choice"
      value={String(value)}
      aria-label={label}
      onChange={(e) => {
        const picked = options.find(([v]) => String(v) === e.target.value);
        if (picked) onChange(picked[0]);
      }}
    >
      {options.map(([v, text]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}

function OptionRow({ chosen, onChoose, children }: { chosen: boolean; onChoose(): void; children: ReactNode }) {
  return (
    // A click anywhere in the option, its fields included, chooses it.
    <div className={chosen ? "v2-task-rec-option is-chosen" : "v2-task-rec-option"} role="radio" aria-checked={chosen} onClick={onChoose}>
      <span className="v2-task-rec-marker" aria-hidden="true" />
      <span className="v2-task-rec-option-body">{children}</span>
    </div>
  );
}

export function TaskRecurrenceDialog({ rule, anchorDate, locale, onSave, onClose }: TaskRecurrenceDialogProps) {
  const t = useT();
  const [state, setState] = useState<TaskRecurrenceState>(() => rruleToTaskState(rule, anchorDate));
  const merge = (patch: Partial<TaskRecurrenceState>) => setState((s) => ({ ...s, ...patch }));
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);

  const labels = useMemo(() => {
    const weekday = cachedDateFormat(locale, { weekday: "long", timeZone: "UTC" });
    const month = cachedDateFormat(locale, { month: "long", timeZone: "UTC" });
    return {
      weekdays: ICS_DAYS.map((code, i) => [code, weekday.format(Date.UTC(2024, 0, 1 + i))] as const),
      months: Array.from({ length: 12 }, (_, i) => [i + 1, month.format(Date.UTC(2024, i, 15))] as const),
    };
  }, [locale]);
  const ordinals = ORDINALS.map(([v, id]) => [v, t(id)] as const);

  const rrule = taskStateToRrule(state);
  const noon = Math.floor(noonOf(anchorDate).getTime() / 1000);
  const description = describeRecurrence({ rrule, startTime: noon, endTime: noon, isAllDay: true }, { _: t, locale });
  const untilMissing = state.end === "until" && state.untilDate === "";

  const toggleDay = (code: IcsDay) => {
    const has = state.byday.includes(code);
    // The rule needs at least one day: the last one cannot be taken away.
    if (has && state.byday.length === 1) return;
    merge({ byday: ICS_DAYS.filter((c) => (c === code ? !has : state.byday.includes(c))) });
  };

  const weekdayFields = (choose: () => void) => (
    <>
      <ChoiceList value={state.ordinal} options={ordinals} onChange={(ordinal) => { merge({ ordinal }); choose(); }} />
      <ChoiceList value={state.weekday} options={labels.weekdays} onChange={(weekday) => { merge({ weekday }); choose(); }} />
    </>
  );
  const monthInterval = <NumberField value={state.interval} min={1} max={24} onChange={(interval) => merge({ interval })} />;

  return (
    <div
      className="v2-task-rec-layer"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        onClose();
      }}
    >
      <div ref={panel} className="v2-task-rec-panel" role="dialog" aria-modal="true" aria-label={t("UNMvsP")}>
        <div className="v2-task-rec-header">
          <Repeat size={15} aria-hidden="true" />
          <span className="v2-task-rec-title">{t("UNMvsP")}</span>
          <TaskIconButton className="v2-task-rec-close" label={t("bc0dE7")} onClick={onClose}>
            <X size={15} aria-hidden="true" />
          </TaskIconButton>
        </div>
        <div className="v2-task-rec-tabs" role="tablist">
          {FREQUENCIES.map(([freq, id]) => (
            <button key={freq} type="button" role="tab" aria-selected={state.freq === freq} className={state.freq === freq ? "v2-task-rec-tab is-active" : "v2-task-rec-tab"} onClick={() => merge({ freq })}>
              {t(id)}
            </button>
          ))}
        </div>
        <div className="v2-task-rec-body">
          {state.freq === "daily" && (
            <div role="radiogroup">
              <OptionRow chosen={!state.weekdaysOnly && state.interval === 1} onChoose={() => merge({ weekdaysOnly: false, interval: 1 })}>
                {t("ci9e1W")}
              </OptionRow>
              <OptionRow chosen={state.weekdaysOnly} onChoose={() => merge({ weekdaysOnly: true, interval: 1 })}>
                {t("0xn4k4")}
              </OptionRow>
              <OptionRow chosen={!state.weekdaysOnly && state.interval > 1} onChoose={() => setState((s) => ({ ...s, weekdaysOnly: false, interval: Math.max(2, s.interval) }))}>
                {t("E_X7s0")} <NumberField value={Math.max(2, state.interval)} min={2} max={365} onChange={(interval) => merge({ interval })} /> {t("0DH0U6")}
              </OptionRow>
            </div>
          )}
          {state.freq === "weekly" && (
            <div>
              <div className="v2-task-rec-line">
                {t("E_X7s0")} <NumberField value={state.interval} min={1} max={52} onChange={(interval) => merge({ interval })} /> {t("vaSL5e")}
              </div>
              <div className="v2-task-rec-days">
                {labels.weekdays.map(([code, name]) => (
                  <button key={code} type="button" aria-pressed={state.byday.includes(code)} aria-label={name} className={state.byday.includes(code) ? "v2-task-rec-day is-on" : "v2-task-rec-day"} onClick={() => toggleDay(code)}>
                    {Array.from(name).slice(0, 3).join("")}
                  </button>
                ))}
              </div>
            </div>
          )}
          {state.freq === "monthly" && (
            <div role="radiogroup">
              <OptionRow chosen={state.monthlyMode === "monthday"} onChoose={() => merge({ monthlyMode: "monthday" })}>
                {t("JhsR-7")} <NumberField value={state.monthday} min={1} max={31} onChange={(monthday) => merge({ monthday, monthlyMode: "monthday" })} /> {t("wd6OWN")} {monthInterval} {t("g6j0oO")}
              </OptionRow>
              <OptionRow chosen={state.monthlyMode === "weekday"} onChoose={() => merge({ monthlyMode: "weekday" })}>
                {t("bKSZad")} {weekdayFields(() => merge({ monthlyMode: "weekday" }))} {t("wd6OWN")} {monthInterval} {t("g6j0oO")}
              </OptionRow>
              <OptionRow chosen={state.monthlyMode === "lastweekday"} onChoose={() => merge({ monthlyMode: "lastweekday" })}>
                {t("lbCiI-")} {monthInterval} {t("g6j0oO")}
              </OptionRow>
            </div>
          )}
          {state.freq === "yearly" && (
            <div role="radiogroup">
              <div className="v2-task-rec-line">
                {t("E_X7s0")} <NumberField value={state.interval} min={1} max={10} onChange={(interval) => merge({ interval })} /> {t("llcAe8")}
              </div>
              <OptionRow chosen={state.yearlyMode === "monthday"} onChoose={() => merge({ yearlyMode: "monthday" })}>
                {t("bKSZad")}{" "}
                <NumberField value={state.monthday} min={1} max={31} onChange={(monthday) => merge({ monthday, yearlyMode: "monthday" })} />{" "}
                <ChoiceList value={state.month} options={labels.months} onChange={(month) => merge({ month, yearlyMode: "monthday" })} />
              </OptionRow>
              <OptionRow chosen={state.yearlyMode === "weekday"} onChoose={() => merge({ yearlyMode: "weekday" })}>
                {t("bKSZad")} {weekdayFields(() => merge({ yearlyMode: "weekday" }))} {t("NkYQEG")}{" "}
                <ChoiceList value={state.month} options={labels.months} onChange={(month) => merge({ month, yearlyMode: "weekday" })} />
              </OptionRow>
            </div>
          )}
          <div className="v2-task-rec-section">{t("bt-HP5")}</div>
          <div role="radiogroup">
            <OptionRow chosen={state.end === "never"} onChoose={() => merge({ end: "never" })}>
              {t("M9HScy")}
            </OptionRow>
            <OptionRow chosen={state.end === "count"} onChoose={() => merge({ end: "count" })}>
              {t("R0dA7X")} <NumberField value={state.count} min={1} max={999} onChange={(count) => merge({ count })} /> {t("Mfzik9")}
            </OptionRow>
            <OptionRow chosen={state.end === "until"} onChoose={() => merge({ end: "until" })}>
              {t("o-PS96")}
              {state.untilDate !== "" && <span className="v2-task-rec-until"> {cachedDateFormat(locale, { day: "numeric", month: "short", year: "numeric" }).format(noonOf(state.untilDate))}</span>}
            </OptionRow>
            {state.end === "until" && <MonthDatePicker value={state.untilDate || null} locale={locale} onSelect={(untilDate) => merge({ untilDate })} />}
          </div>
          {description && (
            <div className="v2-task-rec-description">
              <Repeat size={13} aria-hidden="true" />
              <span>{description}</span>
            </div>
          )}
        </div>
        <div className="v2-task-rec-footer">
          {rule && (
            <button type="button" className="v2-btn v2-btn-ghost v2-task-rec-remove" onClick={() => onSave(null)}>
              {t("YgkQCV")}
            </button>
          )}
          <span className="v2-task-rec-spacer" />
          <button type="button" className="v2-btn" onClick={onClose}>
            {t("enrwCa")}
          </button>
          <button type="button" className="v2-btn v2-btn-accent" disabled={untilMissing} onClick={() => onSave(rrule)}>
            {t("DOa2u_")}
          </button>
        </div>
      </div>
    </div>
  );
}
