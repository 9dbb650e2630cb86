import { Archive, Trash2, X } from "lucide-react";
import { useT } from "../../locales";

export interface MultiSelectionBarProps {
  count: number;
  onArchive(): void;
  onTrash(): void;
  onDeselect(): void;
}

/** Above the thread list while threads are multi-selected: their number and the bulk actions. */
export function MultiSelectionBar({ count, onArchive, onTrash, onDeselect }: MultiSelectionBarProps) {
  const t = useT();
  return (
    <div className="v2-multi-bar" role="toolbar">
      <span className="v2-mono">{count}</span>
      <span style={{ flex: 1, color: "var(--v2-text-muted)" }}>{t(count === 1 ? "F5qaLz" : "pE8wGu")}</span>
      <button type="button" className="v2-multi-action" title={t("Wg6tHn")} onClick={onArchive}>
        <Archive size={12} aria-hidden />
        {t("YDW384")}
      </button>
      <button type="button" className="v2-multi-action is-danger" title={t("Nz7fDj")} onClick={onTrash}>
        <Trash2 size={12} aria-hidden />
        {t("Ck0bYs")}
      </button>
      <button type="button" className="v2-multi-action" title={t("Ip9vUk")} onClick={onDeselect}>
        <X size={12} aria-hidden />
        {t("Ta4mQe")}
      </button>
    </div>
  );
}
