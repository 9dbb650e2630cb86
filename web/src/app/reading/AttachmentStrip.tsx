/**
 * The attachments of an expanded message card: open one with the system's program, save it, or
 * drag it into a composer. The bytes are downloaded on demand and only by the item that asked.
 */
import { Download, Paperclip } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { debugLog } from "../../core/debugLog";
import { errorMessage } from "../../core/errors/classifyError";
import { toastHub } from "../../core/toastHub";
import { useT } from "../../locales";
import { attachmentIconFor, attachmentSizeLabel, attachmentTint } from "./attachmentLook";
import {
  ATTACHMENT_DRAG_TYPE,
  attachmentDragPayload,
  downloadAttachmentBytes,
  isRunnableAttachment,
  openAttachmentCopy,
  saveAttachmentAs,
} from "./attachmentOpen";
import type { ThreadAttachment } from "./threadMessages";

export const ARMED_MS = 4000;
export const DONE_MS = 1800;
export const ERROR_MS = 2500;
const ARMED_RED = "#A63D22";
const ICON_BOX = { display: "inline-flex", alignItems: "center", justifyContent: "center", borderRadius: 3 } as const;

type Status = "idle" | "loading" | "opened" | "saved" | "error";

export interface AttachmentItemProps {
  accountId: string;
  messageId: string;
  attachment: ThreadAttachment;
  threatFlagged?: boolean;
}

export function AttachmentItem({ accountId, messageId, attachment, threatFlagged = false }: AttachmentItemProps) {
  const t = useT();
  const [status, setStatus] = useState<Status>("idle");
  const [armed, setArmed] = useState(false);
  // Kept once downloaded, so that opening and then saving fetch the attachment once.
  const bytes = useRef<Uint8Array | null>(null);
  const busy = useRef(false);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(statusTimer.current);
      clearTimeout(armTimer.current);
    };
  }, []);

  // A file that runs code when opened asks twice in any thread, not only in a flagged one.
  const confirmFirst = threatFlagged || isRunnableAttachment(attachment.mimeType, attachment.name);
  const name = attachment.name;
  const sizeLabel = attachmentSizeLabel(attachment.size);

  const showStatus = (next: Status, ms?: number) => {
    if (!mounted.current) return;
    clearTimeout(statusTimer.current);
    setStatus(next);
    if (ms !== undefined) statusTimer.current = setTimeout(() => mounted.current && setStatus("idle"), ms);
  };

  /** False when this click only armed the item. */
  const confirmed = (): boolean => {
    if (!confirmFirst || armed) {
      if (armed) {
        clearTimeout(armTimer.current);
        setArmed(false);
      }
      return true;
    }
    setArmed(true);
    armTimer.current = setTimeout(() => mounted.current && setArmed(false), ARMED_MS);
    return false;
  };

  const getBytes = async (): Promise<Uint8Array> => {
    if (bytes.current) return bytes.current;
    const fetched = await downloadAttachmentBytes(accountId, messageId, attachment);
    bytes.current = fetched;
    return fetched;
  };

  const open = async () => {
    if (busy.current || !confirmed()) return;
    if (!attachment.providerAttachmentId) {
      debugLog.push("error", "Attachment has no providerAttachmentId", { name });
      toastHub.push({ kind: "error", title: t("BNYe-w"), body: t("vgEher", { 0: name }) });
      return;
    }
    busy.current = true;
    showStatus("loading");
    debugLog.push("attachment", "Open starting", { name, providerAttachmentId: attachment.providerAttachmentId });
    try {
      const data = await getBytes();
      await openAttachmentCopy({ accountId, messageId, attachmentId: attachment.id, name, bytes: data });
      showStatus("opened", DONE_MS);
    } catch (error) {
      const text = errorMessage(error);
      debugLog.push("error", "Attachment open failed", { name, error: text });
      toastHub.push({ kind: "error", title: t("qNduXo"), body: text });
      showStatus("error", ERROR_MS);
    } finally {
      busy.current = false;
    }
  };

  const download = async (event: MouseEvent) => {
    event.stopPropagation();
    if (busy.current || !confirmed()) return;
    if (!attachment.providerAttachmentId) {
      toastHub.push({ kind: "error", title: t("BNYe-w"), body: t("-aaNKW", { 0: name }) });
      return;
    }
    busy.current = true;
    showStatus("loading");
    debugLog.push("attachment", "Download starting", { name });
    try {
      const saved = await saveAttachmentAs(name, t("dWWZF7"), getBytes);
      if (!saved) {
        showStatus("idle");
        return;
      }
      toastHub.push({ kind: "success", title: t("5vxAqG"), body: name });
      showStatus("saved", DONE_MS);
    } catch (error) {
      const text = errorMessage(error);
      debugLog.push("error", "Attachment download failed", { name, error: text });
      toastHub.push({ kind: "error", title: t("fKw_Fx"), body: text });
      showStatus("error", ERROR_MS);
    } finally {
      busy.current = false;
    }
  };

  const dragStart = (event: DragEvent) => {
    event.dataTransfer.setData(ATTACHMENT_DRAG_TYPE, JSON.stringify(attachmentDragPayload(accountId, messageId, attachment)));
    event.dataTransfer.effectAllowed = "copy";
  };

  const Icon = attachmentIconFor(attachment.mimeType, name);
  const loading = status === "loading";
  const title = armed ? t("vA7Ieh") : threatFlagged ? t("aSAjQ8") : t("4Qfxn_", { 0: name, 1: sizeLabel });
  const label = armed
    ? t("Y41osn")
    : status === "loading"
      ? t("O5pAku")
      : status === "opened"
        ? t("TOHUzv")
        : status === "saved"
          ? t("6PWc_D")
          : status === "error"
            ? t("5GLvd5")
            : name;

  return (
    <div
      role="button"
      tabIndex={0}
      className="v2-attachment"
      draggable
      title={title}
      aria-disabled={loading || undefined}
      data-status={status}
      data-armed={armed || undefined}
      style={armed ? { outline: `1.5px solid ${ARMED_RED}`, outlineOffset: -1 } : undefined}
      onClick={() => void open()}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        void open();
      }}
      onDragStart={dragStart}
    >
      <span className="v2-attachment-icon" style={{ ...ICON_BOX, background: attachmentTint(attachment.mimeType) }} draggable={false}>
        <Icon size={12} aria-hidden />
      </span>
      <span className="v2-attachment-name" draggable={false} style={armed ? { color: ARMED_RED, fontWeight: 700 } : undefined}>
        {label}
      </span>
      <span className="v2-attachment-size" draggable={false}>
        {sizeLabel}
      </span>
      <button
        type="button"
        className="v2-attachment-download-btn"
        title={t("aVo8eN")}
        aria-label={t("SZCQ7N")}
        draggable={false}
        onClick={(e) => void download(e)}
      >
        <Download size={12} aria-hidden />
      </button>
    </div>
  );
}

export interface AttachmentStripProps {
  accountId: string;
  messageId: string;
  /** Without the inline ones: the card leaves those to the body. */
  attachments: readonly ThreadAttachment[];
  threatFlagged?: boolean;
}

export function AttachmentStrip({ accountId, messageId, attachments, threatFlagged = false }: AttachmentStripProps) {
  const t = useT();
  if (attachments.length === 0) return null;
  return (
    <div className="v2-attachment-strip">
      <div className="v2-attachment-strip-label">
        <Paperclip size={11} aria-hidden /> {t("JwOWaz", { 0: attachments.length })}
      </div>
      {attachments.map((a) => (
        <AttachmentItem key={a.id} accountId={accountId} messageId={messageId} attachment={a} threatFlagged={threatFlagged} />
      ))}
    </div>
  );
}
