import { Paperclip, X } from "lucide-react";
import { useRef } from "react";
import { useComposerStore } from "../../stores/composerStore";
import { fileTypeIcon, formatFileSize } from "../files/fileTypes";
import { attachFiles } from "./attachFiles";

/** The composer's attachments with the "Attach" button; reads and changes the store. */
export function AttachmentBar() {
  const attachments = useComposerStore((s) => s.attachments);
  const removeAttachment = useComposerStore((s) => s.removeAttachment);
  const input = useRef<HTMLInputElement>(null);
  const total = attachments.reduce((sum, a) => sum + a.size, 0);

  return (
    <div className="kc-attachments">
      <button type="button" className="kc-tool" title="Attach files" onClick={() => input.current?.click()}>
        <Paperclip size={14} /> Attach
      </button>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        data-testid="attach-input"
        onChange={(e) => {
          const target = e.currentTarget;
          const files = Array.from(target.files ?? []);
          void attachFiles(files)
            .catch((error) => console.error("Failed to attach files:", error))
            .finally(() => {
              target.value = "";
            });
        }}
      />
      {attachments.map((a) => (
        <span key={a.id} className="kc-attachment">
          <span aria-hidden="true">{fileTypeIcon(a.mimeType)}</span>
          <span className="kc-attachment-name">{a.filename}</span>
          <span className="kc-attachment-size">{formatFileSize(a.size)}</span>
          <button type="button" className="kc-chip-remove" aria-label={`Remove ${a.filename}`} onClick={() => removeAttachment(a.id)}>
            <X size={12} />
          </button>
        </span>
      ))}
      {attachments.length > 0 && <span className="kc-attachment-total">{formatFileSize(total)} total</span>}
    </div>
  );
}
