/**
 * The dialog that creates an event or edits one. It writes through the account's calendar source
 * and closes on success; on failure it stays open with everything typed.
 */
import { Video, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { openUrl } from "../../host/opener";
import { useT, type MessageKey } from "../../locales";
import { RecipientField } from "../compose/RecipientField";
import type { Recipient } from "../compose/recipientInput";
import { CATEGORY_ORDER, CATEGORY_PALETTE } from "./calendarData";
import {
  formFromSeed,
  formProblem,
  isSeriesEvent,
  joinLinkOf,
  saveEventForm,
  type EventEditorSeed,
  type EventForm,
} from "./eventSave";
import { RecurrenceControls, RecurrencePresetSelect } from "./RecurrenceControls";

export type { EventEditorSeed } from "./eventSave";

export interface EventEditorProps {
  accountId: string | null;
  seed: EventEditorSeed;
  onClose(): void;
  onSaved(): void;
}

export const REMINDER_CHOICES: ReadonlyArray<{ value: number; label: MessageKey }> = [
  { value: -1, label: "0D63Uw" },
  { value: 0, label: "Q1fBpK" },
  { value: 5, label: "c2sXqG" },
  { value: 10, label: "KYpmxO" },
  { value: 15, label: "lnrcuT" },
  { value: 30, label: "XNg0kD" },
  { value: 60, label: "l4DVfY" },
  { value: 1440, label: "rZaQny" },
];

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
}

export function EventEditor({ accountId, seed, onClose, onSaved }: EventEditorProps) {
  const t = useT();
  const [form, setForm] = useState<EventForm>(() => formFromSeed(seed));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  const editing = seed.mode === "edit" ? seed.event : null;
  const series = editing ? isSeriesEvent(editing) : false;
  const graphSeries = !!editing?.source.series_master_remote_id;
  const joinLink = editing ? joinLinkOf(editing.source) : null;
  const set = (patch: Partial<EventForm>) => setForm((f) => ({ ...f, ...patch }));

  useEffect(() => titleRef.current?.focus(), []);
  // Escape closes from anywhere, the attendee field's suggestions included.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const save = async () => {
    const problem = formProblem(form);
    if (problem) {
      setError(t(problem === "title" ? "tYsdHU" : "Kx7rEn"));
      return;
    }
    if (!accountId) return;
    setSaving(true);
    setError(null);
    try {
      await saveEventForm(form, { accountId, event: editing, sourceThreadId: seed.mode === "new" ? (seed.sourceThreadId ?? null) : null });
      onSaved();
    } catch (e) {
      setError(e instanceof Error ? e.message : t("B7ZQk-"));
      setSaving(false);
    }
  };

  const noteRows = Math.min(12, Math.max(4, form.notes.split("\n").length + 1));
  const recipients: Recipient[] = form.attendees.map((a) => ({ name: a.name, email: a.email }));

  return (
    <div className="v2-cal-editor-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="v2-cal-editor" role="dialog" aria-modal="true" aria-label={t(editing ? "aPmQ3h" : "NfIVWD")}>
        <div className="v2-cal-editor-head">
          <h2>{t(editing ? "aPmQ3h" : "NfIVWD")}</h2>
          <button type="button" className="v2-btn v2-btn-ghost" aria-label={t("bc0dE7")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        {series && (
          <div className="v2-cal-editor-row">
            <div className="v2-cal-switch" role="group">
              {(["this", "all"] as const).map((scope) => (
                <button
                  key={scope}
                  type="button"
                  aria-pressed={form.scope === scope}
                  className={form.scope === scope ? "is-on" : ""}
                  onClick={() => set({ scope })}
                >
                  {t(scope === "this" ? "t1Ub3s" : "o5dHnx")}
                </button>
              ))}
            </div>
            {graphSeries && form.scope === "all" && <span className="v2-cal-muted">{t("NRuFrY")}</span>}
          </div>
        )}
        <input
          ref={titleRef}
          className="v2-input v2-cal-editor-title"
          placeholder={t("vDyZ8F")}
          aria-label={t("vDyZ8F")}
          value={form.title}
          onChange={(e) => set({ title: e.target.value })}
        />
        {joinLink && (
          <button
            type="button"
            className="v2-btn v2-btn-accent v2-cal-join"
            onClick={() => openUrl(joinLink).catch((err: unknown) => console.warn("[event] openUrl failed:", err))}
          >
            <Video size={15} /> {t("IXaiJb")} <span className="v2-cal-join-host">{hostOf(joinLink)}</span>
          </button>
        )}
        <div className="v2-cal-editor-row">
          <input type="date" className="v2-input" style={{ width: 150 }} aria-label="date" value={form.date} onChange={(e) => e.target.value && set({ date: e.target.value })} />
          {!form.allDay && (
            <>
              <input type="time" className="v2-input" style={{ width: 110 }} aria-label="start" value={form.startTime} onChange={(e) => e.target.value && set({ startTime: e.target.value })} />
              <span>–</span>
              <input type="time" className="v2-input" style={{ width: 110 }} aria-label="end" value={form.endTime} onChange={(e) => e.target.value && set({ endTime: e.target.value })} />
            </>
          )}
          <label className="v2-cal-check">
            <input type="checkbox" checked={form.allDay} onChange={(e) => set({ allDay: e.target.checked })} /> {t("bqhoN5")}
          </label>
        </div>
        <div className="v2-cal-editor-row">
          <span className="v2-cal-label">{t("tsT5jw")}</span>
          {CATEGORY_ORDER.map((key) => {
            const look = CATEGORY_PALETTE[key];
            const on = form.category === key;
            return (
              <button
                key={key}
                type="button"
                aria-pressed={on}
                className="v2-cal-pill"
                style={on ? { border: `1px solid ${look.color}`, background: look.soft, color: "#1f1a14" } : undefined}
                onClick={() => set({ category: key })}
              >
                <span className="v2-cal-pill-dot" style={{ background: look.color }} />
                {t(look.label)}
              </button>
            );
          })}
        </div>
        <div className="v2-cal-editor-row">
          <RecurrencePresetSelect choice={form.recurrence} onChange={(recurrence) => set({ recurrence, recurrenceTouched: true })} />
          <label className="v2-cal-field">
            <span className="v2-cal-label">{t("1UgVYF")}</span>
            <select className="v2-input" value={form.reminder} onChange={(e) => set({ reminder: Number(e.target.value) })}>
              {REMINDER_CHOICES.map((r) => (
                <option key={r.value} value={r.value}>
                  {t(r.label)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <RecurrenceControls choice={form.recurrence} onChange={(recurrence) => set({ recurrence, recurrenceTouched: true })} />
        <div className="v2-cal-editor-row">
          <div className="v2-cal-switch" role="group">
            {(["busy", "free"] as const).map((showAs) => (
              <button key={showAs} type="button" aria-pressed={form.showAs === showAs} className={form.showAs === showAs ? "is-on" : ""} onClick={() => set({ showAs })}>
                {t(showAs === "busy" ? "iHGjvY" : "l7hHO2")}
              </button>
            ))}
          </div>
          <label className="v2-cal-check">
            <input type="checkbox" checked={form.onlineMeeting} onChange={(e) => set({ onlineMeeting: e.target.checked })} /> {t("SA1osF")}
          </label>
        </div>
        <input className="v2-input" placeholder={t("U1W296")} aria-label={t("U1W296")} value={form.location} onChange={(e) => set({ location: e.target.value })} />
        <RecipientField
          label={t("0UEhpX")}
          value={recipients}
          onChange={(next) => set({ attendees: next.map((r) => ({ name: r.name || r.email, email: r.email })) })}
          accountId={accountId}
          placeholder={t("RcTI0E")}
        />
        <textarea
          className="v2-input v2-cal-notes"
          placeholder={t("VyHeB3")}
          aria-label={t("VyHeB3")}
          rows={noteRows}
          value={form.notes}
          onChange={(e) => set({ notes: e.target.value })}
        />
        {error && (
          <div className="v2-cal-error" role="alert">
            {error}
          </div>
        )}
        <div className="v2-cal-editor-buttons">
          <button type="button" className="v2-btn" onClick={onClose}>
            {t("enrwCa")}
          </button>
          <button type="button" className="v2-btn v2-btn-accent" disabled={saving} onClick={() => void save()}>
            {saving ? t("E8N-wq") : t("DOa2u_")}
          </button>
        </div>
      </div>
    </div>
  );
}
