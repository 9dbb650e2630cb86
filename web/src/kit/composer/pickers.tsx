import type { Editor } from "@tiptap/core";
import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getTemplatesForAccount, type DbTemplate } from "../../core/data/templates";
import { useAccountStore } from "../../stores/accountStore";
import { useComposerStore } from "../../stores/composerStore";
import { Modal } from "../Modal";
import { insertEditorHtml } from "../editor/insertEditorHtml";

export interface DatePreset {
  label: string;
  detail?: string;
  /** UNIX seconds. */
  timestamp: number;
}

const shortDate = (date: Date) => date.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });

export interface DatePresetPickerProps {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  presets: DatePreset[];
  onSelect: (unixSeconds: number) => void;
  submitLabel: string;
  zIndex?: string;
}

/** Named moments and a custom date and time; the caller closes it. */
export function DatePresetPicker({ isOpen, onClose, title, presets, onSelect, submitLabel, zIndex }: DatePresetPickerProps) {
  const [date, setDate] = useState("");
  const [time, setTime] = useState("09:00");
  // Both parts are needed: an emptied time field gives no moment rather than an invalid one.
  const custom = date !== "" && /^\d{2}:\d{2}$/.test(time) ? new Date(`${date}T${time}`) : null;
  const customValid = custom !== null && !Number.isNaN(custom.getTime());
  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} {...(zIndex ? { zIndex } : {})}>
      <div className="kc-presets">
        {presets.map((p) => (
          <button key={p.label} type="button" className="kc-preset" onClick={() => onSelect(p.timestamp)}>
            <span>{p.label}</span>
            <span className="kc-preset-detail">{p.detail ?? shortDate(new Date(p.timestamp * 1000))}</span>
          </button>
        ))}
        <div className="kc-preset-custom">
          <div className="kc-preset-heading">Custom date & time</div>
          <input type="date" aria-label="Date" className="kc-input" value={date} onChange={(e) => setDate(e.target.value)} />
          <input type="time" aria-label="Time" className="kc-input" value={time} onChange={(e) => setTime(e.target.value)} />
          <button
            type="button"
            className="kc-button kc-button-primary"
            disabled={!customValid}
            onClick={() => customValid && onSelect(Math.floor(custom.getTime() / 1000))}
          >
            {submitLabel}
          </button>
        </div>
      </div>
    </Modal>
  );
}

function atLocal(base: Date, daysAhead: number, hour: number): Date {
  const d = new Date(base.getFullYear(), base.getMonth(), base.getDate() + daysAhead, hour, 0, 0, 0);
  return d;
}

/** The schedule dialog's three moments, computed from `now` in local time. */
export function scheduleSendPresets(now: Date = new Date()): DatePreset[] {
  const untilMonday = (1 - now.getDay() + 7) % 7 || 7;
  const preset = (label: string, moment: Date, clock: string): DatePreset => ({
    label,
    detail: `${shortDate(moment)} ${clock}`,
    timestamp: Math.floor(moment.getTime() / 1000),
  });
  return [
    preset("Tomorrow morning", atLocal(now, 1, 9), "9:00 AM"),
    preset("Tomorrow afternoon", atLocal(now, 1, 13), "1:00 PM"),
    preset("Monday morning", atLocal(now, untilMonday, 9), "9:00 AM"),
  ];
}

export function ScheduleSendDialog({ onSchedule, onClose }: { onSchedule: (unixSeconds: number) => void; onClose: () => void }) {
  return (
    <DatePresetPicker
      isOpen
      onClose={onClose}
      title="Schedule send"
      presets={scheduleSendPresets()}
      onSelect={onSchedule}
      submitLabel="Schedule"
      zIndex="z-[60]"
    />
  );
}

/** Inserts a stored template at the cursor, exactly as stored: its placeholders stay as written. */
export function TemplatePicker({ editor }: { editor: Editor | null }) {
  const isOpen = useComposerStore((s) => s.isOpen);
  const accountId = useAccountStore((s) => s.activeAccountId);
  const [templates, setTemplates] = useState<DbTemplate[]>([]);
  const [listOpen, setListOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen || !accountId) return;
    let current = true;
    getTemplatesForAccount(accountId).then(
      (rows) => current && setTemplates(rows),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [isOpen, accountId]);

  useEffect(() => {
    if (!listOpen) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setListOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [listOpen]);

  if (templates.length === 0) return null;

  const choose = (template: DbTemplate) => {
    const store = useComposerStore.getState();
    if (store.mode === "new" && store.subject === "" && template.subject) store.setSubject(template.subject);
    if (editor) {
      editor.commands.focus();
      insertEditorHtml(editor, template.body_html);
    }
    setListOpen(false);
  };

  return (
    <div className="kc-template-picker" ref={root}>
      <button type="button" className="kc-button" onClick={() => setListOpen((o) => !o)}>
        Templates <ChevronDown size={12} />
      </button>
      {listOpen && (
        <ul className="kc-template-list">
          {templates.map((t) => (
            <li key={t.id}>
              <button type="button" className="kc-template-item" onClick={() => choose(t)}>
                <span>{t.name}</span>
                {t.subject && <span className="kc-template-subject">{t.subject}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
