/**
 * A page for the thumbnail and preview cases: the real makers, the database on the test's host.
 * Reads of cached copies pass a gate the test opens, so it can see how many jobs run at once.
 */
import { routeHostCallsToTest } from "../../testing/testHostPage";
import { resetFileBytesForTests } from "./fileBytes";
import type { FileRecord } from "./fileRecords";
import { getFileThumbnail, resetThumbnailsForTests } from "./fileThumbs";
import { renderPdfFirstPage, setPdfWorkerForTests } from "./pdfPages";

declare global {
  interface Window {
    thumbsPage: typeof thumbsPage;
  }
}

let gateOpen = true;
let openGate: () => void = () => undefined;
let gate = Promise.resolve();
let reading = 0;

const thumbsPage = {
  /** The PDF worker's bundle, which this page (of no origin) starts from a blob. */
  useWorker(code: string) {
    const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    setPdfWorkerForTests(() => new Worker(url));
  },
  readOrder: [] as string[],
  jobOrder: [] as string[],
  mostReadsAtOnce: 0,
  hostCalls: [] as string[],
  closeGate() {
    gateOpen = false;
    gate = new Promise((resolve) => (openGate = resolve));
  },
  openGate() {
    gateOpen = true;
    openGate();
  },
  readsWaiting: () => reading,
  /** A new window: nothing in memory, every count from zero. */
  reset() {
    resetThumbnailsForTests();
    resetFileBytesForTests();
    thumbsPage.readOrder.length = 0;
    thumbsPage.jobOrder.length = 0;
    thumbsPage.hostCalls.length = 0;
    thumbsPage.mostReadsAtOnce = 0;
  },
  thumbnail: (record: FileRecord, allowFetch: boolean) => getFileThumbnail(record, allowFetch),
  /** The picture's size, or the failure's text. */
  async size(dataUrl: string | null): Promise<{ width: number; height: number; jpeg: boolean } | null> {
    if (!dataUrl) return null;
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    return { width: image.naturalWidth, height: image.naturalHeight, jpeg: dataUrl.startsWith("data:image/jpeg;base64,") };
  },
  async pdf(base64: string, width: number) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const url = await renderPdfFirstPage(bytes, width);
    // The caller's bytes stay whole: they may be the byte cache's.
    return { picture: await thumbsPage.size(url), untouched: bytes.length === atob(base64).length };
  },
};

routeHostCallsToTest((name, argsJson) => {
  thumbsPage.hostCalls.push(name);
  // Each job's first step: the order jobs start in.
  if (name === "plugin:sql|select" && argsJson.includes("FROM file_thumbs")) {
    thumbsPage.jobOrder.push(String((JSON.parse(argsJson) as { values: unknown[] }).values[0]));
  }
  if (name !== "plugin:fs|read_file") return undefined;
  thumbsPage.readOrder.push((JSON.parse(argsJson) as { path: string }).path);
  reading += 1;
  thumbsPage.mostReadsAtOnce = Math.max(thumbsPage.mostReadsAtOnce, reading);
  return (gateOpen ? Promise.resolve() : gate)
    .then(() => window.__host!(name, argsJson))
    .finally(() => {
      reading -= 1;
    });
});

window.thumbsPage = thumbsPage;
