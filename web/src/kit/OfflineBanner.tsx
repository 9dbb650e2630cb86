import { WifiOff } from "lucide-react";
import { useT } from "../locales";
import { useUiStore } from "../stores/uiStore";

/** A strip under the title bar while the window has no network; nothing while it has. */
export function OfflineBanner() {
  const isOnline = useUiStore((s) => s.isOnline);
  const t = useT();
  if (isOnline) return null;
  return (
    <div
      role="status"
      style={{
        position: "fixed",
        top: "2rem",
        left: 0,
        right: 0,
        zIndex: 50,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 8,
        padding: "4px 12px",
        color: "#fff",
        fontSize: "0.75rem",
        isolation: "isolate",
      }}
    >
      {/* The fill sits on its own layer so the theme's warning colour can be shown at 90 % while
          the text stays fully opaque. */}
      <span
        aria-hidden="true"
        style={{ position: "absolute", inset: 0, zIndex: -1, background: "var(--color-warning, #d97706)", opacity: 0.9 }}
      />
      <WifiOff size={14} aria-hidden="true" />
      <span>{t("kit.offlineBanner.text")}</span>
    </div>
  );
}
