/** The editor's repetition controls: the preset, and with one its interval and end. */
import { useT } from "../../locales";
import {
  countFromInput,
  intervalOptions,
  MAX_COUNT,
  RECURRENCE_PRESETS,
  type RecurrenceChoice,
  type RecurrenceEnd,
  type RecurrencePreset,
} from "./recurrenceChoice";

interface ControlProps {
  choice: RecurrenceChoice;
  onChange(next: RecurrenceChoice): void;
}

export function RecurrencePresetSelect({ choice, onChange }: ControlProps) {
  const t = useT();
  return (
    <label className="v2-cal-field">
      <span className="v2-cal-label">{t("p6OEQj")}</span>
      <select
        className="v2-input"
        aria-label={t("p6OEQj")}
        value={choice.preset}
        onChange={(e) => onChange({ ...choice, preset: e.target.value as RecurrencePreset })}
      >
        {RECURRENCE_PRESETS.map((p) => (
          <option key={p.value} value={p.value}>
            {t(p.label)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function RecurrenceControls({ choice, onChange }: ControlProps) {
  const t = useT();
  if (choice.preset === "none") return null;
  const set = (patch: Partial<RecurrenceChoice>) => onChange({ ...choice, ...patch });
  return (
    <div className="v2-cal-editor-row">
      <label className="v2-cal-field">
        <span className="v2-cal-label">{t("W1Q7tY")}</span>
        <select className="v2-input" aria-label={t("W1Q7tY")} value={choice.interval} onChange={(e) => set({ interval: Number(e.target.value) })}>
          {intervalOptions(choice.interval).map((n) => (
            <option key={n} value={n}>
              {n === 1 ? t("WGbsbE") : n === 2 ? t("1t0xan") : t("2ta3oy", { n })}
            </option>
          ))}
        </select>
      </label>
      <label className="v2-cal-field">
        <span className="v2-cal-label">{t("C0Ftaz")}</span>
        <select className="v2-input" aria-label={t("C0Ftaz")} value={choice.end} onChange={(e) => set({ end: e.target.value as RecurrenceEnd })}>
          <option value="never">{t("PWF1DQ")}</option>
          <option value="until">{t("lAhJx4")}</option>
          <option value="count">{t("b8qv03")}</option>
        </select>
      </label>
      {choice.end === "until" && (
        <label className="v2-cal-field">
          <span className="v2-cal-label">{t("vBdT5_")}</span>
          <input type="date" className="v2-input" value={choice.untilDate} onChange={(e) => set({ untilDate: e.target.value })} />
        </label>
      )}
      {choice.end === "count" && (
        <label className="v2-cal-field">
          <span className="v2-cal-label">{t("Ymd_0V")}</span>
          <input
            type="number"
            className="v2-input"
            min={1}
            max={MAX_COUNT}
            style={{ width: 80 }}
            value={choice.count}
            onChange={(e) => set({ count: countFromInput(e.target.value) })}
          />
        </label>
      )}
    </div>
  );
}
