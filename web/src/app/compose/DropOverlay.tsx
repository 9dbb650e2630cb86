import { Paperclip } from "lucide-react";
import { useT } from "../../locales";

/** Covers a composer while files or attachments are dragged over it. */
export function DropOverlay({ show }: { show: boolean }) {
  const t = useT();
  if (!show) return null;
  return (
    <div className="v2-drop-overlay">
      <div className="v2-drop-overlay-pill">
        <Paperclip size={16} aria-hidden />
        <span>{t("mXGvNJ")}</span>
      </div>
    </div>
  );
}
