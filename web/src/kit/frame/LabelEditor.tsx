/**
 * The inline form that creates a label or renames and recolours one. It writes through the label
 * store, which asks the provider first; a refusal is shown in the form and changes nothing else.
 */
import { X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLabelStore, type Label, type LabelColor } from "../../stores/labelStore";
import { joinClasses } from "../Button";

/** Background and text colour of each swatch, in the order shown. */
export const LABEL_COLORS: readonly LabelColor[] = (
  [
  ["#000000", "#ffffff"],
  ["#434343", "#ffffff"],
  ["#666666", "#ffffff"],
  ["#999999", "#ffffff"],
  ["#cccccc", "#000000"],
  ["#efefef", "#000000"],
  ["#f691b2", "#000000"],
  ["#fb4c2f", "#ffffff"],
  ["#ffd6a2", "#000000"],
  ["#fce8b3", "#000000"],
  ["#fbe983", "#000000"],
  ["#b9e4d0", "#000000"],
  ["#68dfa9", "#000000"],
  ["#16a765", "#ffffff"],
  ["#43d692", "#000000"],
  ["#98d7e4", "#000000"],
  ["#a4c2f4", "#000000"],
  ["#4a86e8", "#ffffff"],
  ["#6d9eeb", "#000000"],
  ["#b694e8", "#000000"],
  ["#cd74e6", "#ffffff"],
  ["#a479e2", "#ffffff"],
  ["#f7a7c0", "#000000"],
  ["#cc3a21", "#ffffff"],
  ] as const
).map(([backgroundColor, textColor]) => ({ backgroundColor, textColor }));

export interface LabelEditorProps {
  accountId: string;
  label?: Label;
  onDone(): void;
  variant?: "settings" | "sidebar";
}

// A colour outside the palette is kept as it is: the user did not choose to change it.
const initialColor = (label?: Label): LabelColor | null =>
  label?.colorBg ? { backgroundColor: label.colorBg, textColor: label.colorFg ?? "#000000" } : null;

export function LabelEditor({ accountId, label, onDone, variant = "settings" }: LabelEditorProps) {
  const [name, setName] = useState(label?.name ?? "");
  const [color, setColor] = useState<LabelColor | null>(() => initialColor(label));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The state flag lags a render behind; a second Enter in the same tick must see the save running.
  const running = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const blank = name.trim() === "";
  const sidebar = variant === "sidebar";

  const save = async () => {
    if (blank || running.current) return;
    running.current = true;
    setSaving(true);
    setError(null);
    try {
      const store = useLabelStore.getState();
      if (label) await store.updateLabel(accountId, label.id, { name: name.trim(), color });
      else if (color) await store.createLabel(accountId, name.trim(), color);
      else await store.createLabel(accountId, name.trim());
      onDone();
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Failed to save label");
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void save();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onDone();
    }
  };

  const swatch = sidebar ? "w-4 h-4" : "w-5 h-5";
  const ring = "ring-2 ring-accent ring-offset-1";
  return (
    <div
      className={joinClasses("flex flex-col gap-2", sidebar ? "px-2 py-1.5" : "p-3 rounded-lg border border-border-primary")}
      onKeyDown={onKeyDown}
      data-label-editor={variant}
    >
      {error !== null && (
        <div className="flex items-center gap-1 px-2 py-1 rounded bg-red-500/10 text-red-600 text-xs" role="alert">
          <span className="truncate flex-1">{error}</span>
          <button type="button" className="shrink-0" onClick={() => setError(null)} aria-label="Dismiss">
            ×
          </button>
        </div>
      )}
      <input
        ref={input}
        value={name}
        onChange={(e) => setName(e.target.value)}
        placeholder="Label name"
        className={joinClasses(
          "w-full rounded px-2 py-1 outline-none border border-border-primary text-text-primary",
          sidebar ? "text-xs bg-bg-secondary" : "text-sm bg-bg-primary",
        )}
      />
      <div className="flex flex-wrap gap-1.5">
        <button
          type="button"
          title="No color"
          aria-pressed={color === null}
          onClick={() => setColor(null)}
          className={joinClasses(swatch, "rounded-full border border-border-primary flex items-center justify-center text-text-tertiary", color === null && ring)}
        >
          <X size={sidebar ? 10 : 12} />
        </button>
        {LABEL_COLORS.map((pair) => {
          const chosen = color?.backgroundColor === pair.backgroundColor;
          return (
            <button
              key={pair.backgroundColor}
              type="button"
              title={pair.backgroundColor}
              aria-pressed={chosen}
              onClick={() => setColor(pair)}
              className={joinClasses(swatch, "rounded-full", chosen && ring)}
              style={{ backgroundColor: pair.backgroundColor }}
            />
          );
        })}
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          disabled={blank || saving}
          onClick={() => void save()}
          className={joinClasses("rounded bg-accent text-white disabled:opacity-50", sidebar ? "px-2 py-0.5 text-[0.625rem]" : "px-3 py-1 text-xs")}
        >
          {saving ? "Saving..." : label ? "Update" : "Save"}
        </button>
        <button
          type="button"
          onClick={onDone}
          className={joinClasses("rounded text-text-secondary hover:bg-bg-hover", sidebar ? "px-2 py-0.5 text-[0.625rem]" : "px-3 py-1 text-xs")}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}
