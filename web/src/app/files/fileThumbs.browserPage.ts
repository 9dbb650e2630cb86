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
/** Called once when the next document's closing message is posted to the worker. */
let onClosing: (() => void) | null = null;

const thumbsPage = {
  /**
   * The PDF worker's bundle, which this page (of no origin) starts from a blob; with `lagMs`, every
   * message to it arrives that much later, as on a loaded machine, so that closing a document (a
   * round trip to the worker) lasts long enough for other jobs to open theirs meanwhile.
   */
  useWorker(code: string, lagMs = 0) {
    const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    setPdfWorkerForTests(() => {
      const worker = new Worker(url);
      const post = worker.postMessage.bind(worker);
      worker.postMessage = ((message: unknown, transfer?: Transferable[]) => {
        // The library closes a document with this message and waits for the worker's answer.
        if (onClosing && (message as { action?: unknown } | null)?.action === "Terminate") {
          const closing = onClosing;
          onClosing = null;
          closing();
        }
        // Timers of one delay fire in order: the messages keep theirs.
        if (lagMs > 0) setTimeout(() => post(message, transfer ?? []), lagMs);
        else post(message, transfer ?? []);
      }) as Worker["postMessage"];
      return worker;
    });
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
  /**
   * The first pages of two PDFs, the second started at the moment the first's document is being
   * closed (its closing message on its way to the worker); each one's picture size, or null, and
   * whether that moment came.
   */
  async pdfWhileClosing(first: string, second: string, width: number) {
    const draw = (base64: string) =>
      renderPdfFirstPage(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)), width).then(thumbsPage.size, () => null);
    const later: { drawn?: ReturnType<typeof draw> } = {};
    onClosing = () => (later.drawn = draw(second));
    const one = await draw(first);
    onClosing = null;
    return { first: one, second: later.drawn ? await later.drawn : null, closedWhileOpening: later.drawn !== undefined };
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
