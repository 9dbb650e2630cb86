import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "./Button";
import { Modal } from "./Modal";

export interface PromptField {
  key: string;
  label: string;
  placeholder?: string;
  defaultValue?: string;
  /** Default true: the field must hold more than blanks. */
  required?: boolean;
}

export interface PromptDialogProps {
  isOpen: boolean;
  onClose: () => void;
  /** The values as typed, untrimmed: callers trim. */
  onSubmit: (values: Record<string, string>) => void;
  title: string;
  fields: PromptField[];
  submitLabel?: string;
}

const FOCUS_DELAY_MS = 50;

const defaultsOf = (fields: PromptField[]) => Object.fromEntries(fields.map((f) => [f.key, f.defaultValue ?? ""]));

export function PromptDialog({ isOpen, onClose, onSubmit, title, fields, submitLabel = "Save" }: PromptDialogProps) {
  const [values, setValues] = useState<Record<string, string>>(() => defaultsOf(fields));
  const [wasOpen, setWasOpen] = useState(isOpen);
  const firstInput = useRef<HTMLInputElement>(null);
  const idPrefix = useId();

  // Every opening starts from the defaults, never from what a cancelled one held; reset while
  // rendering, so the old values are never painted.
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen) setValues(defaultsOf(fields));
  }

  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(() => firstInput.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isOpen]);

  const valid = fields.every((f) => f.required === false || (values[f.key] ?? "").trim() !== "");

  const submit = () => {
    if (!valid) return;
    onSubmit(values);
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // With several fields Enter would be ambiguous (next field or submit), so only one field submits.
    if (e.key !== "Enter" || fields.length !== 1) return;
    e.preventDefault();
    submit();
  };

  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} width="w-96">
      <div className="p-4 space-y-3">
        {fields.map((f, i) => {
          const id = `${idPrefix}-${f.key}`;
          return (
            <div key={f.key}>
              <label htmlFor={id} className="block text-xs font-medium text-text-secondary mb-1">
                {f.label}
              </label>
              <input
                id={id}
                ref={i === 0 ? firstInput : undefined}
                type="text"
                value={values[f.key] ?? ""}
                placeholder={f.placeholder}
                onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
                onKeyDown={onKeyDown}
                className="w-full px-3 py-1.5 text-sm bg-bg-secondary border border-border-primary rounded-md text-text-primary placeholder:text-text-tertiary focus:outline-none focus:border-accent"
              />
            </div>
          );
        })}
        <div className="flex justify-end gap-2 pt-1">
          <Button type="button" variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button type="button" variant="primary" onClick={submit} disabled={!valid}>
            {submitLabel}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
