/**
 * The attachments under an expanded message: picture thumbnails and PDF rows, a chip for every
 * attachment, and the preview that a chip opens. Content is fetched from the account's provider
 * only when it is shown or saved, and lives no longer than the view that shows it.
 */
import { Eye, FileText } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { DbAttachment } from "../../core/data/attachments";
import { saveAttachmentAs } from "../../core/files/attachmentBytes";
import { Modal } from "../Modal";
import { drawPdfPages } from "../files/pdfPreview";
import { fileTypeIcon, formatFileSize, isImageMime, isPdfFile, isPreviewableFile, isTextMime } from "../files/fileTypes";
import {
  attachmentBytes,
  attachmentCountText,
  blobOf,
  dedupeAttachments,
  isStripImage,
  isStripPdf,
  listedAttachments,
} from "./attachmentSelection";

interface AttachmentSetProps {
  accountId: string;
  messageId: string;
  attachments: readonly DbAttachment[];
  referencedCids: ReadonlySet<string>;
}

/** An object URL that is released when it is replaced or its view goes. */
function useObjectUrl(): [string | null, (blob: Blob | null) => void] {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => () => {
    if (url) URL.revokeObjectURL(url);
  }, [url]);
  return [url, (blob) => setUrl(blob ? URL.createObjectURL(blob) : null)];
}

export function AttachmentThumbnail({
  attachment,
  accountId,
  messageId,
  onClick,
}: {
  attachment: DbAttachment;
  accountId: string;
  messageId: string;
  onClick?: () => void;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [visible, setVisible] = useState(false);
  const [loading, setLoading] = useState(false);
  const [url, setBlob] = useObjectUrl();
  const started = useRef(false);
  const name = attachment.filename || "Image";

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    if (typeof IntersectionObserver === "undefined") {
      setVisible(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisible(true);
          observer.disconnect();
        }
      },
      { threshold: 0.1 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!visible || started.current || !attachment.gmail_attachment_id) return;
    started.current = true;
    let live = true;
    setLoading(true);
    attachmentBytes(accountId, messageId, attachment)
      .then((bytes) => live && setBlob(blobOf(bytes, attachment.mime_type || "image/jpeg")))
      .catch((error: unknown) => console.error("Failed to load thumbnail:", error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one load per thumbnail, whatever changes after it
  }, [visible]);

  return (
    <button ref={ref} type="button" title={name} onClick={onClick} className="block rounded-md overflow-hidden border border-border-primary bg-bg-tertiary" data-thumbnail={name}>
      {url ? (
        <img src={url} alt={name} className="block max-w-[200px] max-h-[200px] object-cover" />
      ) : (
        <span className={`flex items-center justify-center w-[200px] h-[120px] text-xs text-text-tertiary${loading ? " animate-pulse" : ""}`}>
          {loading ? "Loading..." : "Image"}
        </span>
      )}
    </button>
  );
}

export function AttachmentStrip({
  accountId,
  messageId,
  attachments,
  referencedCids,
  onAttachmentClick,
}: AttachmentSetProps & { onAttachmentClick?: (attachment: DbAttachment) => void }) {
  const shown = useMemo(
    () => dedupeAttachments(listedAttachments(attachments, referencedCids).filter((a) => isStripImage(a) || isStripPdf(a))),
    [attachments, referencedCids],
  );
  if (shown.length === 0) return null;
  const images = shown.filter(isStripImage);
  const pdfs = shown.filter(isStripPdf);
  return (
    <div className="mt-3 flex flex-col gap-2" data-attachment-strip>
      {images.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {images.map((a) => (
            <AttachmentThumbnail key={a.id} attachment={a} accountId={accountId} messageId={messageId} onClick={() => onAttachmentClick?.(a)} />
          ))}
        </div>
      )}
      {pdfs.map((a) => (
        <button
          key={a.id}
          type="button"
          data-pdf-row
          onClick={() => onAttachmentClick?.(a)}
          className="w-full flex items-center gap-2 px-3 py-2 rounded-md border border-border-primary bg-bg-secondary hover:bg-bg-hover text-left"
        >
          <FileText size={16} className="text-error shrink-0" />
          <span className="text-sm text-text-primary truncate">{a.filename || "Document.pdf"}</span>
          {a.size != null && <span className="text-xs text-text-tertiary shrink-0">{formatFileSize(a.size)}</span>}
        </button>
      ))}
    </div>
  );
}

export function AttachmentList({ accountId, messageId, attachments, referencedCids }: AttachmentSetProps) {
  const shown = useMemo(() => dedupeAttachments(listedAttachments(attachments, referencedCids)), [attachments, referencedCids]);
  const [open, setOpen] = useState<DbAttachment | null>(null);
  if (shown.length === 0) return null;
  return (
    <div className="mt-3 pt-3 border-t border-border-secondary" data-attachment-list>
      <div className="text-xs font-medium text-text-tertiary mb-2">{attachmentCountText(shown.length)}</div>
      <div className="flex flex-wrap gap-2">
        {shown.map((a) => (
          <button
            key={a.id}
            type="button"
            onClick={() => setOpen(a)}
            className="flex items-center gap-1.5 px-2.5 py-1.5 rounded-md border border-border-primary bg-bg-secondary hover:bg-bg-hover text-xs"
          >
            <span aria-hidden>{fileTypeIcon(a.mime_type)}</span>
            <span className="max-w-[200px] truncate text-text-primary">{a.filename || "Unnamed"}</span>
            {a.size != null && <span className="text-text-tertiary">{formatFileSize(a.size)}</span>}
          </button>
        ))}
      </div>
      {open && <AttachmentPreviewModal attachment={open} accountId={accountId} messageId={messageId} onClose={() => setOpen(null)} />}
    </div>
  );
}

export function TextPreview({ url }: { url: string }) {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    setText(null);
    setFailed(false);
    // Through the blob rather than fetch: the host's custom scheme cannot fetch, but a blob can.
    readBlobUrlText(url)
      .then((t) => live && setText(t))
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, [url]);
  if (failed) return <div className="text-sm text-error">Failed to load text</div>;
  if (text === null) return <div className="text-sm text-text-tertiary">Loading...</div>;
  return <pre className="text-xs font-mono whitespace-pre-wrap break-words overflow-auto max-h-[70vh] text-text-primary">{text}</pre>;
}

function readBlobUrlText(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => resolve(new TextDecoder("utf-8").decode(request.response as ArrayBuffer));
    request.onerror = () => reject(new Error("unreadable"));
    request.send();
  });
}

function PdfPages({ bytes, title, onFailed }: { bytes: Uint8Array; title: string; onFailed: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    let live = true;
    const width = Math.max(200, Math.min(element.clientWidth - 32, 760));
    drawPdfPages(bytes, element, width, () => live).catch((error: unknown) => {
      console.error("Failed to load preview:", error);
      if (live) onFailed();
    });
    return () => {
      live = false;
      element.replaceChildren();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- drawn once per document
  }, [bytes]);
  return <div ref={ref} role="document" aria-label={title} className="h-[70vh] overflow-auto rounded bg-bg-tertiary py-4" data-pdf-preview />;
}

/** The last part of a name that a sender wrote as a path; the save dialog proposes no folders. */
const baseName = (name: string | null) => (name ?? "").split(/[\\/]/).pop()!.trim();

type Kind = "image" | "pdf" | "text" | "none";

const kindOf = (a: DbAttachment): Kind =>
  !isPreviewableFile(a.mime_type, a.filename)
    ? "none"
    : isImageMime(a.mime_type)
      ? "image"
      : isPdfFile(a.mime_type, a.filename)
        ? "pdf"
        : isTextMime(a.mime_type)
          ? "text"
          : "none";

export function AttachmentPreviewModal({
  attachment,
  accountId,
  messageId,
  onClose,
}: {
  attachment: DbAttachment;
  accountId: string;
  messageId: string;
  onClose: () => void;
}) {
  const kind = kindOf(attachment);
  const bytes = useRef<Promise<Uint8Array> | null>(null);
  const [url, setBlob] = useObjectUrl();
  const [pdf, setPdf] = useState<Uint8Array | null>(null);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const name = attachment.filename || "Unnamed";
  const hasId = !!attachment.gmail_attachment_id;

  // Preview and download share one fetch; a failed one is forgotten so that a download may retry.
  const getBytes = () => {
    bytes.current ??= attachmentBytes(accountId, messageId, attachment).catch((error: unknown) => {
      bytes.current = null;
      throw error;
    });
    return bytes.current;
  };

  useEffect(() => {
    if (kind === "none" || !hasId) return;
    let live = true;
    setLoading(true);
    getBytes()
      .then((data) => {
        if (!live) return;
        // A PDF is drawn as a PDF whatever type the sender declared.
        if (kind === "pdf") setPdf(data);
        else setBlob(blobOf(data, attachment.mime_type || "application/octet-stream"));
      })
      .catch((error: unknown) => {
        console.error("Failed to load preview:", error);
        if (live) setFailed(true);
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per modal
  }, []);

  const download = async () => {
    if (!hasId || saving) return;
    setSaving(true);
    try {
      await saveAttachmentAs(baseName(attachment.filename) || "attachment", "All Files", getBytes);
    } catch (error) {
      console.error("Failed to save attachment:", error);
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    setBlob(null);
    onClose();
  };

  const body = failed ? (
    <div className="text-sm text-error py-8 text-center">Failed to load preview</div>
  ) : loading ? (
    <div className="text-sm text-text-tertiary py-8 text-center">Loading preview...</div>
  ) : kind === "none" ? (
    <div className="flex flex-col items-center gap-2 py-8 text-text-tertiary">
      <Eye size={32} />
      <div className="text-sm">Preview not available for this file type</div>
      <div className="text-xs">{attachment.mime_type || "Unknown type"}</div>
    </div>
  ) : kind === "pdf" ? (
    pdf && <PdfPages bytes={pdf} title={attachment.filename || "PDF preview"} onFailed={() => setFailed(true)} />
  ) : !url ? null : kind === "image" ? (
    <img src={url} alt={name} className="block mx-auto max-w-full max-h-[70vh] object-contain" />
  ) : (
    <TextPreview url={url} />
  );

  return (
    <Modal
      isOpen
      onClose={close}
      title={attachment.filename || "Attachment"}
      width="w-[800px] max-w-[90vw]"
      panelClassName="max-h-[85vh] flex flex-col"
      renderHeader={
        <div className="flex items-center gap-2 px-4 py-3 border-b border-border-primary">
          <span aria-hidden>{fileTypeIcon(attachment.mime_type)}</span>
          <span className="text-sm font-medium text-text-primary truncate">{name}</span>
          {attachment.size != null && <span className="text-xs text-text-tertiary shrink-0">({formatFileSize(attachment.size)})</span>}
          <span className="flex-1" />
          <button type="button" className="kc-button kc-button-primary" disabled={saving} onClick={() => void download()}>
            {saving ? "Saving..." : "Download"}
          </button>
          <button type="button" aria-label="Close" className="px-2 text-lg leading-none text-text-tertiary hover:text-text-primary" onClick={close}>
            ×
          </button>
        </div>
      }
    >
      <div className="p-4 overflow-auto" data-native-context-menu>
        {body}
      </div>
    </Modal>
  );
}
