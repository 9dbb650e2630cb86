/**
 * The paper-clip button of a composer's action bar and the hidden file picker it opens. The picker
 * is emptied after each pick, so choosing the same file again still counts as a pick.
 */
import { Paperclip } from "lucide-react";
import { useRef } from "react";
import { useT } from "../../locales";

export interface AttachFilesButtonProps {
  /** How many files are attached; with any the button is drawn in the accent colour. */
  count: number;
  /** The tooltip and name while files are attached (the composers word it differently). */
  moreLabel: string;
  onFiles(files: File[]): void;
  iconSize: number;
}

export function AttachFilesButton({ count, moreLabel, onFiles, iconSize }: AttachFilesButtonProps) {
  const t = useT();
  const picker = useRef<HTMLInputElement>(null);
  const label = count > 0 ? moreLabel : t("MvWqXh");
  return (
    <span className="v2-compose-anchor">
      <button
        type="button"
        className={`v2-compose-icon-btn${count > 0 ? " is-accent" : ""}`}
        title={label}
        aria-label={label}
        onClick={() => picker.current?.click()}
      >
        <Paperclip size={iconSize} aria-hidden />
      </button>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          if (files.length > 0) onFiles(files);
        }}
      />
    </span>
  );
}
