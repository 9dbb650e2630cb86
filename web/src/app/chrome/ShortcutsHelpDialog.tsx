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
  /**
   * The keys as typed: glyphs and letters shown as written, each `{name}` replaced by the
   * catalogue's word for that key (`keyWords`) in the interface language.
   */
  keys: string;
  label: MessageKey;
}

/**
 * Key names and the words beside them, as this desktop writes them: Ctrl, Shift and Alt, never
 * the Mac's symbols, and translated where keyboards and desktops of a language name them so.
 */
export const keyWords = {
  ctrl: "keys.ctrl",
  shift: "keys.shift",
  alt: "keys.alt",
  enter: "keys.enter",
  tab: "keys.tab",
  esc: "keys.esc",
  delete: "keys.delete",
  pageDownUp: "keys.pageDownUp",
  click: "keys.click",
  onFirstRow: "keys.onFirstRow",
  inReply: "keys.inReply",
  doubleClickTitleBar: "keys.doubleClickTitleBar",
} as const satisfies Record<string, MessageKey>;

const KEY_WORD = /\{(\w+)\}/g;

/** A row's key text in the interface language; an unknown `{name}` is a fault of the table above. */
export function keyText(keys: string, t: (id: MessageKey) => string): string {
  return keys.replace(KEY_WORD, (_, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(keyWords, name)) throw new Error(`No key word "${name}"`);
    return t(keyWords[name as keyof typeof keyWords]);
  });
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
      { keys: "↑ ({onFirstRow})", label: "DgoIw-" },
      { keys: "← / →", label: "hEViAJ" },
      { keys: "↓ / {enter}", label: "Xu6Bdv" },
      { keys: "1–9", label: "j7_Oxd" },
      { keys: "{ctrl} + 1", label: "cqYC5p" },
      { keys: "{ctrl} + 2", label: "oBMi_1" },
      { keys: "{alt} + 1/2/3", label: "_tCVb-" },
    ],
  },
  {
    title: "SvmgV9",
    rows: [
      { keys: "→ / {tab}", label: "3zQGZe" },
      { keys: "← / o", label: "fuGnv_" },
      { keys: "z", label: "4rCHVH" },
      { keys: "{esc}", label: "czAdyt" },
    ],
  },
  {
    title: "wU2mYo",
    rows: [
      { keys: "e", label: "YDW384" },
      { keys: "# / {delete}", label: "0Sw2Dl" },
      { keys: "{ctrl} + Z", label: "pGzPtx" },
      { keys: "h", label: "Jt8uG-" },
      { keys: "t", label: "ePAeZX" },
      { keys: "m", label: "VrggOk" },
      { keys: "r / a / f", label: "8r5DHY" },
      { keys: "{shift} + U", label: "m8YcO1" },
      { keys: "u", label: "lOhFfQ" },
      { keys: "c", label: "FC5kNc" },
      { keys: "{shift} + {click}", label: "xV8nko" },
      { keys: "{shift} + J / K", label: "gfhe9O" },
      { keys: "{ctrl} + A", label: "e-miXg" },
      { keys: "{ctrl} + {pageDownUp}", label: "ZEw5Wx" },
    ],
  },
  {
    title: "U0ox8t",
    rows: [
      { keys: ";; + {tab}", label: "gyMIp8" },
      { keys: "{ctrl} + {enter}", label: "xt4MV8" },
      { keys: "{ctrl} + {shift} + {enter}", label: "5SJqPq" },
      { keys: "{esc} {inReply}", label: "FsDrAh" },
    ],
  },
  {
    title: "lVWe9K",
    rows: [
      { keys: "{doubleClickTitleBar}", label: "q-OL7K" },
      { keys: "{ctrl} + {shift} + F", label: "4HvRft" },
      { keys: "? ", label: "LQbCGs" },
      { keys: "/ · s · {ctrl} + F", label: "dfOsa-" },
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
                  <kbd className="v2-kbd v2-shortcuts-key">{keyText(row.keys, t)}</kbd>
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
