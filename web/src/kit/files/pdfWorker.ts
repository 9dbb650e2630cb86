// The PDF library's worker, with what Chromium 102 lacks installed before it loads.
import "./readableStreamIterator";
import "pdfjs-dist/legacy/build/pdf.worker.mjs";
