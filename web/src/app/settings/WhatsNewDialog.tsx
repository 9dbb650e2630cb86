import { Check, Sparkles, X } from "lucide-react";
import { useEffect } from "react";
import { useT } from "../../locales";
import { STACKING } from "../frame/styles";
import { formatReleaseDate, type ReleaseNote } from "./releaseNotes";

export type { ReleaseNote } from "./releaseNotes";

export interface WhatsNewDialogProps {
  open: boolean;
  notes: ReleaseNote[];
  appVersion: string;
  onClose(): void;
}

/** The release notes the frame decided are due, in the order given. */
export function WhatsNewDialog({ open, notes, appVersion, onClose }: WhatsNewDialogProps) {
  const t = useT();
  const shown = open && notes.length > 0;
  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, onClose]);
  if (!shown) return null;
  return (
    // Drawn inside the main window's root, whose tokens (and dark theme) it takes.
    <div
      className="v2-whatsnew"
      onClick={onClose}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: STACKING.whatsNew,
        background: "rgba(30, 26, 20, 0.45)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        padding: 20,
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("whatsNew.title")}
        onClick={(e) => e.stopPropagation()}
        style={{
          width: "min(560px, 100%)",
          maxHeight: "82vh",
          borderRadius: 14,
          background: "var(--v2-bg-elevated)",
          color: "var(--v2-text)",
          border: "1px solid var(--v2-line)",
          boxShadow: "0 20px 60px rgba(0,0,0,0.25)",
          display: "flex",
          flexDirection: "column",
          overflow: "hidden",
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 12, padding: "18px 20px", borderBottom: "1px solid var(--v2-line)" }}>
          <Sparkles size={22} color="var(--v2-accent)" aria-hidden />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 17, fontWeight: 600 }}>{t("whatsNew.title")}</div>
            <div style={{ fontSize: 12, color: "var(--v2-text-muted)" }}>{t("whatsNew.version", { version: appVersion })}</div>
          </div>
          <button type="button" className="v2-btn v2-btn-ghost" aria-label={t("bc0dE7")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "8px 20px 16px" }}>
          {notes.map((note) => (
            <section key={note.version} style={{ marginTop: 14 }}>
              <div style={{ display: "flex", alignItems: "baseline", gap: 8 }}>
                <span style={{ fontSize: 12, fontWeight: 700, color: "var(--v2-accent)" }}>{note.version}</span>
                <span style={{ fontSize: 12, color: "var(--v2-text-dim)" }}>{formatReleaseDate(note.date)}</span>
              </div>
              <ul style={{ listStyle: "none", margin: "8px 0 0", padding: 0, display: "flex", flexDirection: "column", gap: 8 }}>
                {note.highlights.map((h) => (
                  <li key={h.title} style={{ display: "flex", gap: 8 }}>
                    <Check size={16} color="var(--v2-accent)" aria-hidden style={{ flex: "none", marginTop: 2 }} />
                    <div>
                      <div style={{ fontWeight: 600, fontSize: 14 }}>{h.title}</div>
                      {h.detail && <div style={{ fontSize: 13, color: "var(--v2-text-muted)", marginTop: 2 }}>{h.detail}</div>}
                    </div>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", padding: "12px 20px", borderTop: "1px solid var(--v2-line)" }}>
          <button type="button" className="v2-btn v2-btn-accent" onClick={onClose}>
            {t("whatsNew.ok")}
          </button>
        </div>
      </div>
    </div>
  );
}
