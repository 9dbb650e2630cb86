/**
 * The PDF library for the window's views, and every page of a PDF drawn on canvases for the
 * attachment preview: the host's web view has no PDF viewer of its own (plugins are off), so the
 * library (its legacy build, for Chromium 102) draws them, in its own worker and without
 * evaluating code a document carries.
 */
import "./readableStreamIterator";

export type PdfLibrary = typeof import("pdfjs-dist/legacy/build/pdf.mjs");
type PdfWorker = InstanceType<PdfLibrary["PDFWorker"]>;
type PdfLoadingTask = ReturnType<PdfLibrary["getDocument"]>;

let library: Promise<{ pdf: PdfLibrary; worker: PdfWorker }> | null = null;
let makeWorker = () => new Worker(new URL("./pdfWorker.ts", import.meta.url), { type: "module" });

/** A test page without an origin of its own hands in the worker built on its own. */
export function setPdfWorkerForTests(make: () => Worker): void {
  makeWorker = make;
  library = null;
}

/**
 * The library, loaded on first use, and the one worker that serves every document of the window.
 * The worker is ours and handed to each document, never left to the library as its global port:
 * a document opened on that port owns the worker, and while one is being closed the library
 * refuses to open another on the same port, which failed whichever PDF a concurrent job (the
 * grid's three thumbnails, a preview) started at that moment.
 */
function loadLibrary(): Promise<{ pdf: PdfLibrary; worker: PdfWorker }> {
  library ??= import("pdfjs-dist/legacy/build/pdf.mjs").then((pdf) => {
    // The library's types leave out the port it takes: a worker already running its script.
    const worker = new pdf.PDFWorker({ port: makeWorker() } as unknown as ConstructorParameters<PdfLibrary["PDFWorker"]>[0]);
    return { pdf, worker };
  });
  library.catch(() => {
    library = null;
  });
  return library;
}

/**
 * Opens a PDF from its bytes in the window's worker, never evaluating code it carries; the caller
 * destroys the task when done, which closes the document and leaves the worker to the others.
 */
export async function openPdfDocument(bytes: Uint8Array): Promise<PdfLoadingTask> {
  const { pdf, worker } = await loadLibrary();
  // The library takes over the buffer it is given; the caller's bytes may be cached and shared.
  return pdf.getDocument({ data: bytes.slice(), isEvalSupported: false, worker });
}

/** Draws the pages into `into`, each `width` CSS pixels wide, sharp on the screen's pixel ratio. */
export async function drawPdfPages(bytes: Uint8Array, into: HTMLElement, width: number, stillWanted: () => boolean): Promise<number> {
  // The preview keeps its bytes for a download: the document gets a copy.
  const task = await openPdfDocument(bytes);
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
