/**
 * The PDF library for the window's views, and every page of a PDF drawn on canvases for the
 * attachment preview: the host's web view has no PDF viewer of its own (plugins are off), so the
 * library (its legacy build, for Chromium 102) draws them, in its own worker and without
 * evaluating code a document carries.
 */
import "./readableStreamIterator";

export type PdfLibrary = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

let library: Promise<PdfLibrary> | null = null;
let makeWorker = () => new Worker(new URL("./pdfWorker.ts", import.meta.url), { type: "module" });

/** A test page without an origin of its own hands in the worker built on its own. */
export function setPdfWorkerForTests(make: () => Worker): void {
  makeWorker = make;
  library = null;
}

/** The library, loaded on first use; one worker serves every document of the window. */
export function loadPdfLibrary(): Promise<PdfLibrary> {
  library ??= import("pdfjs-dist/legacy/build/pdf.mjs").then((pdf) => {
    pdf.GlobalWorkerOptions.workerPort = makeWorker();
    return pdf;
  });
  library.catch(() => {
    library = null;
  });
  return library;
}

/** Draws the pages into `into`, each `width` CSS pixels wide, sharp on the screen's pixel ratio. */
export async function drawPdfPages(bytes: Uint8Array, into: HTMLElement, width: number, stillWanted: () => boolean): Promise<number> {
  const pdf = await loadPdfLibrary();
  // The library takes over the buffer it is given; the preview keeps its bytes for a download.
  const task = pdf.getDocument({ data: bytes.slice(), isEvalSupported: false });
  try {
    const doc = await task.promise;
    const ratio = window.devicePixelRatio || 1;
    for (let n = 1; n <= doc.numPages && stillWanted(); n += 1) {
      const page = await doc.getPage(n);
      const viewport = page.getViewport({ scale: (width / page.getViewport({ scale: 1 }).width) * ratio });
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(viewport.width));
      canvas.height = Math.max(1, Math.round(viewport.height));
      canvas.style.cssText = `display:block;width:${width}px;margin:0 auto 8px;background:#fff;box-shadow:0 1px 3px rgba(0,0,0,.2)`;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("canvas unavailable");
      into.appendChild(canvas);
      await page.render({ canvasContext: context, viewport }).promise;
    }
    return doc.numPages;
  } finally {
    await task.destroy().catch(() => undefined);
  }
}
