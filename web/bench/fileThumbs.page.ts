/**
 * The thumbnail benchmark's page: our thumbnail maker (`getFileThumbnail`: the cached copy read
 * through the host, decoding or pdf.js in its worker, scaling, JPEG, the row in `file_thumbs`)
 * over a batch of files, and the floor beside it: the same bytes, already in the page, decoded and
 * drawn at the same size alone, and the same PDF pages rendered by pdf.js alone (its own worker).
 * Both run at most as many at once as our maker does.
 */
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import "../src/app/files/readableStreamIterator";
import { getDb } from "../src/core/db/database";
import { readFile } from "../src/host/fs";
import { resetFileBytesForTests } from "../src/app/files/fileBytes";
import type { FileRecord } from "../src/app/files/fileRecords";
import { MAX_THUMB_JOBS, THUMB_WIDTH, getFileThumbnail, resetThumbnailsForTests } from "../src/app/files/fileThumbs";
import { pdfRenderScale, setPdfWorkerForTests } from "../src/app/files/pdfPages";
import { bridgeToDriver } from "./benchPage";

declare global {
  interface Window {
    fileThumbsBench: typeof api;
  }
}

bridgeToDriver();

let peerWorker: InstanceType<typeof pdfjs.PDFWorker> | null = null;
const held = new Map<string, Uint8Array>();

/** Runs `job` over `items`, at most `limit` at once. */
async function pooled<T>(items: readonly T[], limit: number, job: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < items.length) await job(items[next++]!);
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
}

function canvasOf(width: number, height: number): CanvasRenderingContext2D {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return canvas.getContext("2d")!;
}

/** A picture to stand for a photo (JPEG, noisy) or a screenshot (PNG, flat areas and text). */
async function picture(width: number, height: number, photo: boolean, seed: number): Promise<string> {
  const context = canvasOf(width, height);
  const gradient = context.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, `hsl(${(seed * 47) % 360} 60% 55%)`);
  gradient.addColorStop(1, `hsl(${(seed * 47 + 120) % 360} 50% 35%)`);
  context.fillStyle = gradient;
  context.fillRect(0, 0, width, height);
  if (photo) {
    const noise = context.getImageData(0, 0, width, height);
    let s = seed * 2654435761;
    for (let i = 0; i < noise.data.length; i += 4) {
      s = (s * 1103515245 + 12345) >>> 0;
      const d = (s >>> 24) - 128;
      noise.data[i] = noise.data[i]! + (d >> 3);
      noise.data[i + 1] = noise.data[i + 1]! + (d >> 3);
      noise.data[i + 2] = noise.data[i + 2]! + (d >> 3);
    }
    context.putImageData(noise, 0, 0);
  } else {
    context.fillStyle = "#ffffff";
    context.fillRect(width * 0.1, height * 0.1, width * 0.8, height * 0.8);
    context.fillStyle = "#222222";
    context.font = "16px sans-serif";
    for (let y = height * 0.1 + 24; y < height * 0.9; y += 22) context.fillText(`Line ${seed} ${y} of a captured window, quarterly figures`, width * 0.12, y);
  }
  const blob = await new Promise<Blob>((resolve) => context.canvas.toBlob((b) => resolve(b!), photo ? "image/jpeg" : "image/png", 0.9));
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function peerImage(bytes: Uint8Array, mimeType: string, encode: boolean): Promise<void> {
  const bitmap = await createImageBitmap(new Blob([bytes.slice()], { type: mimeType }));
  const scale = Math.min(1, THUMB_WIDTH / bitmap.width);
  const context = canvasOf(bitmap.width * scale, bitmap.height * scale);
  context.drawImage(bitmap, 0, 0, context.canvas.width, context.canvas.height);
  bitmap.close();
  if (encode) context.canvas.toDataURL("image/jpeg", 0.72);
  else context.getImageData(0, 0, 1, 1);
}

async function peerPdf(bytes: Uint8Array): Promise<void> {
  const task = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, worker: peerWorker! });
  try {
    const page = await (await task.promise).getPage(1);
    const viewport = page.getViewport({ scale: pdfRenderScale(page.getViewport({ scale: 1 }).width, THUMB_WIDTH) });
    const context = canvasOf(viewport.width, viewport.height);
    await page.render({ canvasContext: context, viewport }).promise;
    context.getImageData(0, 0, 1, 1);
  } finally {
    await task.destroy();
  }
}

const api = {
  /** The PDF worker's bundle, started from a blob (this page has no origin): one for ours, one for the floor. */
  useWorker(code: string) {
    const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
    setPdfWorkerForTests(() => new Worker(url));
    // The library's types leave out the port it takes: a worker already running its script.
    peerWorker = new pdfjs.PDFWorker({ port: new Worker(url) } as unknown as ConstructorParameters<typeof pdfjs.PDFWorker>[0]);
  },
  picture,
  /** Reads each file through the host, one at a time, for the floor to hold in memory; bytes and ms. */
  async hold(records: FileRecord[]): Promise<{ bytes: number; ms: number }> {
    let bytes = 0;
    const t0 = performance.now();
    for (const r of records) {
      const array = await readFile(r.localPath!, { baseDir: "appData" });
      held.set(r.attachmentId, array);
      bytes += array.length;
    }
    return { bytes, ms: performance.now() - t0 };
  },
  /** Ours over the batch, as a new window with an empty `file_thumbs` would; ms and thumbnails made. */
  async ours(records: FileRecord[]): Promise<{ ms: number; made: number }> {
    resetThumbnailsForTests();
    resetFileBytesForTests();
    await (await getDb()).execute("DELETE FROM file_thumbs");
    const t0 = performance.now();
    const urls = await Promise.all(records.map((r) => getFileThumbnail(r, true)));
    return { ms: performance.now() - t0, made: urls.filter((u) => u !== null).length };
  },
  /** The floor over the same files; with `encode`, the JPEG of each picture as well. */
  async floor(records: FileRecord[], encode: boolean): Promise<number> {
    const t0 = performance.now();
    await pooled(records, MAX_THUMB_JOBS, (r) =>
      r.category === "image" ? peerImage(held.get(r.attachmentId)!, r.mimeType ?? "image/*", encode) : peerPdf(held.get(r.attachmentId)!),
    );
    return performance.now() - t0;
  },
};

window.fileThumbsBench = api;
