import { useT } from "../../locales";
import { STACKING } from "./styles";

export interface NoAccountOverlayProps {
  onAddAccount(): void;
}

/** Covers a window that has no mail account yet: nothing under it could show anything. */
export function NoAccountOverlay({ onAddAccount }: NoAccountOverlayProps) {
  const t = useT();
  return (
    <div
      style={{
        position: "fixed",
        inset: 0,
        zIndex: STACKING.noAccountOverlay,
        background: "rgba(0,0,0,0.35)",
        backdropFilter: "blur(6px)",
        WebkitBackdropFilter: "blur(6px)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <div
        role="dialog"
        aria-label={t("xbmaVq")}
        className="v2-popover"
        style={{ width: "min(400px, 92vw)", textAlign: "center", padding: 28, display: "flex", flexDirection: "column", gap: 12, alignItems: "center" }}
      >
        <h2 style={{ margin: 0, fontSize: 20, fontWeight: 600 }}>{t("startup.welcome")}</h2>
        <p style={{ margin: 0, color: "var(--v2-text-muted)", fontSize: 14 }}>{t("startup.welcomeText")}</p>
        <button type="button" className="v2-btn v2-btn-accent" onClick={onAddAccount} style={{ marginTop: 8 }}>
          {t("xbmaVq")}
        </button>
      </div>
    </div>
  );
}
