import { X } from "lucide-react";
import { useMemo, useRef } from "react";
import { useT, type MessageKey } from "../../locales";
import { useKeyBindings, type KeyMap } from "./useKeyBindings";
import { useFocusWhileShown } from "./ZenMode";

export interface ShortcutsHelpDialogProps {
  onClose(): void;
}
export type ShortcutsHelpProps = ShortcutsHelpDialogProps;

export interface ShortcutRow {
  /** Shown as written, in every language: it names keys, and some rows name them in Swedish. */
  keys: string;
  label: MessageKey;
}

export interface ShortcutSection {
  title: MessageKey;
  rows: readonly ShortcutRow[];
}

/** The help text of the main window's keys. It binds nothing: the frame's key maps do. */
export const shortcutSections: readonly ShortcutSection[] = [
  {
    title: "Wu8-QV",
    rows: [
      { keys: "j / ↓", label: "lYaut7" },
      { keys: "k / ↑", label: "x70N-v" },
      { keys: "↑ (på första)", label: "DgoIw-" },
      { keys: "← / →", label: "hEViAJ" },
      { keys: "↓ / Enter", label: "Xu6Bdv" },
      { keys: "1–9", label: "j7_Oxd" },
      { keys: "Ctrl + 1", label: "cqYC5p" },
      { keys: "Ctrl + 2", label: "oBMi_1" },
      { keys: "Alt + 1/2/3", label: "_tCVb-" },
    ],
  },
  {
    title: "SvmgV9",
    rows: [
      { keys: "→ / Tab", label: "3zQGZe" },
      { keys: "← / o", label: "fuGnv_" },
      { keys: "z", label: "4rCHVH" },
      { keys: "Esc", label: "czAdyt" },
    ],
  },
  {
    title: "wU2mYo",
    rows: [
      { keys: "e", label: "YDW384" },
      { keys: "# / Delete", label: "0Sw2Dl" },
      { keys: "Ctrl + Z", label: "pGzPtx" },
      { keys: "h", label: "Jt8uG-" },
      { keys: "t", label: "ePAeZX" },
      { keys: "m", label: "VrggOk" },
      { keys: "r / a / f", label: "8r5DHY" },
      { keys: "Shift + U", label: "m8YcO1" },
      { keys: "u", label: "lOhFfQ" },
      { keys: "c", label: "FC5kNc" },
      { keys: "Shift + klick", label: "xV8nko" },
      { keys: "Shift + J / K", label: "gfhe9O" },
      { keys: "Ctrl + A", label: "e-miXg" },
      { keys: "Ctrl + PgDn/PgUp", label: "ZEw5Wx" },
    ],
  },
  {
    title: "U0ox8t",
    rows: [
      { keys: ";; + Tab", label: "gyMIp8" },
      { keys: "⌘ + Enter", label: "xt4MV8" },
      { keys: "⌘ ⇧ + Enter", label: "5SJqPq" },
      { keys: "Esc i svar", label: "FsDrAh" },
    ],
  },
  {
    title: "lVWe9K",
    rows: [
      { keys: "Dubbelklick topp", label: "q-OL7K" },
      { keys: "⌘ ⇧ F", label: "4HvRft" },
      { keys: "? ", label: "LQbCGs" },
      { keys: "/ · s · ⌘F", label: "dfOsa-" },
    ],
  },
];

/** The list of the main window's keys over the whole window. */
export function ShortcutsHelpDialog({ onClose }: ShortcutsHelpDialogProps) {
  const t = useT();
  // Both are global: "?" typed in the search field or the reply editor closes the list as well.
  const keys = useMemo<KeyMap>(() => {
    const close = (event: KeyboardEvent) => {
      event.preventDefault();
      onClose();
    };
    return { "global:Escape": close, "global:?": close };
  }, [onClose]);
  useKeyBindings(keys);
  const panel = useRef<HTMLDivElement>(null);
  useFocusWhileShown(panel);

  return (
    <div className="v2-shortcuts-backdrop" role="dialog" aria-modal="true" aria-label={t("phAYn3")} onClick={onClose}>
      <div ref={panel} className="v2-popover v2-shortcuts-panel" tabIndex={-1} onClick={(event) => event.stopPropagation()}>
        <button type="button" className="v2-btn v2-btn-ghost v2-shortcuts-close" aria-label={t("bc0dE7")} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
        <h2 className="v2-t-lg v2-shortcuts-heading">{t("phAYn3")}</h2>
        <p className="v2-t-sm v2-shortcuts-note">{t("wz4E6n")}</p>
        <div className="v2-shortcuts-grid">
          {shortcutSections.map((section) => (
            <section key={section.title} className="v2-shortcuts-section">
              <h3 className="v2-shortcuts-section-title">{t(section.title)}</h3>
              {section.rows.map((row) => (
                <div key={row.label} className="v2-shortcuts-row">
                  <kbd className="v2-kbd v2-shortcuts-key">{row.keys}</kbd>
                  <span>{t(row.label)}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}

export const ShortcutsHelp = ShortcutsHelpDialog;
