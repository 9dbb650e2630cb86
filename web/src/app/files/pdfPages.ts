/**
 * First pages of PDF files as JPEG pictures, for thumbnails and previews. The PDF library (its
 * legacy build: the host's web view is Chromium 102) loads on first use, parses in its own worker
 * and never evaluates code a document carries.
 */
import { openPdfDocument } from "../../kit/files/pdfPreview";

// The library and its worker are the kit's, shared with the attachment preview.
export { setPdfWorkerForTests } from "../../kit/files/pdfPreview";

/** The largest scale a page is drawn at: a tiny page is not blown up past twice its size. */
export const MAX_PDF_SCALE = 2;
export const PDF_JPEG_QUALITY = 0.8;

/** The scale that draws a page `pageWidth` wide (at scale 1) `targetWidth` wide, within the limit. */
export function pdfRenderScale(pageWidth: number, targetWidth: number): number {
  return Math.min(MAX_PDF_SCALE, targetWidth / pageWidth);
}

/** The first page of the PDF, drawn about `targetWidth` px wide, as a JPEG data URL. */
export async function renderPdfFirstPage(bytes: Uint8Array, targetWidth: number): Promise<string> {
  // The document gets a copy: the caller's bytes may be cached and shared.
  const task = await openPdfDocument(bytes);
  try {
    const doc = await task.promise;
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: pdfRenderScale(page.getViewport({ scale: 1 }).width, targetWidth) });
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(viewport.width));
    canvas.height = Math.max(1, Math.round(viewport.height));
    const context = canvas.getContext("2d");
    if (!context) throw new Error("canvas unavailable");
    // JPEG has no transparency: a page without a background would turn black.
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: context, viewport }).promise;
    return canvas.toDataURL("image/jpeg", PDF_JPEG_QUALITY);
  } finally {
    await task.destroy().catch(() => undefined);
  }
}
