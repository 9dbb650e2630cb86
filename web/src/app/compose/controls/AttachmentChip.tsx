import { X } from "lucide-react";
import { useT } from "../../../locales";
import { attachmentTypeStyle, formatChipSize } from "./attachmentTypes";

export { attachmentTypeStyle, formatChipSize, type AttachmentTypeStyle } from "./attachmentTypes";

export interface AttachmentChipProps {
  name: string;
  /** MIME type; may be empty. */
  mime: string;
  size?: number;
  onOpen?: () => void;
  onRemove(): void;
}

/** A file attached to a draft, as a small chip with its type, name, size and a remove button. */
export function AttachmentChip({ name, mime, size, onOpen, onRemove }: AttachmentChipProps) {
  const t = useT();
  const { background, foreground, Icon } = attachmentTypeStyle(name, mime);
  const sizeText = size != null ? formatChipSize(size) : null;
  let title = sizeText ? `${name} (${sizeText})` : name;
  if (onOpen) title += ` · ${t("8IgKsb")}`;
  return (
    <span
      className={`v2-attach-chip${onOpen ? " is-openable" : ""}`}
      title={title}
      onClick={onOpen}
      role={onOpen ? "button" : undefined}
      tabIndex={onOpen ? 0 : undefined}
      onKeyDown={
        onOpen
          ? (e) => {
              if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                onOpen();
              }
            }
          : undefined
      }
    >
      <span className="v2-attach-chip-icon" style={{ background, color: foreground }} aria-hidden>
        <Icon size={13} />
      </span>
      <span className="v2-attach-chip-name">{name}</span>
      {sizeText && <span className="v2-attach-chip-size">{sizeText}</span>}
      <button
        type="button"
        className="v2-attach-chip-remove"
        aria-label={t("_CEWGx", { name })}
        title={t("cnXyg-")}
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        <X size={12} aria-hidden />
      </button>
    </span>
  );
}
