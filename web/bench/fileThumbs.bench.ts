/**
 * Thumbnail throughput of the Files view in headless Chromium (Debian's, through playwright-core),
 * the page's host bridge forwarded to `dariv-hostd`: 200 images (photos as JPEG, screenshots as
 * PNG) and 50 one-page PDFs of text, rules and a chart, each a cached copy in the data folder,
 * made into thumbnails by `getFileThumbnail` from a new window with an empty `file_thumbs`
 * (copy read through the host, decode or pdf.js in its worker, scale, JPEG, row stored; three at
 * once as the maker allows);
 *
 * against the floor in the same page with the same bytes already in memory, three at once too:
 * the images decoded and drawn at the same size alone (with their JPEG encoding printed beside),
 * and pdf.js rendering the same first pages at the same scale alone, in its own worker.
 *
 * Prints files a second and the ratio of our time to the floor's (median of the rounds).
 */
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { migratedDataDir } from "../src/testing/dbPeers";
import { cachedFileRecord, onePagePdf } from "../src/testing/fileSeed";
import { bundlePage } from "../src/testing/pageBundle";
import type { FileRecord } from "../src/app/files/fileRecords";
import { progressOf, withBenchPage } from "./benchBrowser";
import { ACCOUNT } from "./benchPage";
import { quantile } from "./figures";

const IMAGES = Number(process.env.DARIV_BENCH_THUMB_IMAGES ?? 200);
const PDFS = Number(process.env.DARIV_BENCH_THUMB_PDFS ?? 50);
const ROUNDS = Number(process.env.DARIV_BENCH_THUMB_ROUNDS ?? 3);
/** Distinct pictures drawn by the page; the files repeat them under their own names and ids. */
const PICTURES = 20;

const progress = progressOf("file_thumbs");

const record = (id: string, fields: Partial<FileRecord>): FileRecord => cachedFileRecord(id, { accountId: ACCOUNT, filename: id, size: 0, ...fields });

/** Picture `i`: even ones photos (JPEG) of a few camera sizes, odd ones screenshots (PNG). */
const pictureOf = (i: number) => {
  const photo = i % 2 === 0;
  const [width, height] = photo ? ([[1600, 1200], [2048, 1536], [1200, 1600]] as const)[i % 3]! : ([[1280, 800], [1920, 1080]] as const)[i % 2 === 1 ? (i >> 1) % 2 : 0]!;
  return { photo, width, height };
};

/** A one-page PDF of `width` × `height` points: a title, 40 lines of text, table rules and a bar chart. */
function textPdf(width: number, height: number, seed: number): Buffer {
  const ops: string[] = ["BT /F1 18 Tf 50 " + (height - 60) + ` Td (Quarterly report ${seed}) Tj ET`];
  for (let l = 0; l < 40; l += 1) {
    ops.push(`BT /F1 9 Tf 50 ${height - 90 - l * 12} Td (Row ${l} of document ${seed}: revenue, costs and the northern region's figures in detail) Tj ET`);
  }
  ops.push("0.6 G 0.5 w");
  for (let r = 0; r <= 10; r += 1) ops.push(`50 ${150 + r * 12} m ${width - 50} ${150 + r * 12} l S`);
  for (let b = 0; b < 12; b += 1) ops.push(`${0.1 + (b % 3) * 0.3} 0.4 0.7 rg ${60 + b * 38} 40 28 ${20 + ((seed * 7 + b * 13) % 90)} re f`);
  return onePagePdf(width, height, ops.join("\n"), true);
}

const PAGE_SIZES = [
  [595, 842],
  [612, 792],
  [842, 595],
] as const;

it("makes thumbnails of 200 images and 50 PDFs, against decoding and drawing alone and pdf.js alone", async () => {
  let dataDir = "";
  const store = async () => {
    dataDir = await migratedDataDir();
    fs.mkdirSync(path.join(dataDir, "files"));
    return dataDir;
  };
  const entry = new URL("./fileThumbs.page.ts", import.meta.url);
  const run = { entry, bundle: "fileThumbsBenchBundle", ready: "fileThumbsBench", store, progress, timeout: 600_000, reportConsole: false };
  const worker = bundlePage(new URL("../src/app/files/pdfWorker.ts", import.meta.url), "pdfWorkerBundle");
  await withBenchPage(run, async (page, pageErrors) => {
    await page.evaluate((code) => window.fileThumbsBench.useWorker(code), (await worker).code);
    const pictures: Buffer[] = [];
    for (let i = 0; i < PICTURES; i += 1) {
      const { photo, width, height } = pictureOf(i);
      pictures.push(Buffer.from(await page.evaluate((a) => window.fileThumbsBench.picture(a.width, a.height, a.photo, a.i), { width, height, photo, i }), "base64"));
    }
    const images: FileRecord[] = [];
    for (let n = 0; n < IMAGES; n += 1) {
      const i = n % PICTURES;
      const photo = pictureOf(i).photo;
      const id = `img${n}.${photo ? "jpg" : "png"}`;
      fs.writeFileSync(path.join(dataDir, "files", id), pictures[i]!);
      images.push(record(id, { mimeType: photo ? "image/jpeg" : "image/png", category: "image", size: pictures[i]!.length }));
    }
    const pdfs: FileRecord[] = [];
    for (let n = 0; n < PDFS; n += 1) {
      const [w, h] = PAGE_SIZES[n % PAGE_SIZES.length]!;
      const id = `doc${n}.pdf`;
      const bytes = textPdf(w, h, n);
      fs.writeFileSync(path.join(dataDir, "files", id), bytes);
      pdfs.push(record(id, { mimeType: "application/pdf", category: "document", size: bytes.length }));
    }
    const heldImages = await page.evaluate((all) => window.fileThumbsBench.hold(all), images);
    const heldPdfs = await page.evaluate((all) => window.fileThumbsBench.hold(all), pdfs);
    progress(`${IMAGES + PDFS} files written and held, ${((heldImages.bytes + heldPdfs.bytes) / 1e6).toFixed(1)} MB`);

    // Warm both: the PDF library and its workers, the decoders, the connection.
    await page.evaluate((all) => window.fileThumbsBench.ours(all), [...images.slice(0, 6), ...pdfs.slice(0, 6)]);
    await page.evaluate((all) => window.fileThumbsBench.floor(all, false), [...images.slice(0, 6), ...pdfs.slice(0, 6)]);
    progress("warmed up");

    const times = { oursImages: [] as number[], floorImages: [] as number[], encodeImages: [] as number[], oursPdfs: [] as number[], floorPdfs: [] as number[] };
    for (let round = 0; round < ROUNDS; round += 1) {
      // Alternating which goes first, so that a change in the machine's load falls on both alike.
      const steps: Array<() => Promise<void>> = [
        async () => {
          const r = await page.evaluate((all) => window.fileThumbsBench.ours(all), images);
          expect(r.made, "image thumbnails made").toBe(IMAGES);
          times.oursImages.push(r.ms);
        },
        async () => void times.floorImages.push(await page.evaluate((all) => window.fileThumbsBench.floor(all, false), images)),
        async () => void times.encodeImages.push(await page.evaluate((all) => window.fileThumbsBench.floor(all, true), images)),
        async () => {
          const r = await page.evaluate((all) => window.fileThumbsBench.ours(all), pdfs);
          expect(r.made, "PDF thumbnails made").toBe(PDFS);
          times.oursPdfs.push(r.ms);
        },
        async () => void times.floorPdfs.push(await page.evaluate((all) => window.fileThumbsBench.floor(all, false), pdfs)),
      ];
      for (const step of round % 2 === 0 ? steps : [...steps].reverse()) await step();
      progress(`round ${round + 1} of ${ROUNDS}`);
    }

    expect(pageErrors).toEqual([]);
    const med = (xs: number[]) => quantile(xs, 0.5);
    const rate = (n: number, ms: number) => `${((n * 1000) / ms).toFixed(1)} files/s (${ms.toFixed(0)} ms)`;
    const [oi, fi, ei, op, fp] = [med(times.oursImages), med(times.floorImages), med(times.encodeImages), med(times.oursPdfs), med(times.floorPdfs)];
    process.stdout.write(
      `file_thumbs: ${IMAGES} image thumbnails (JPEG photos and PNG screenshots up to 2048 px, to ${360} px wide), median of ${ROUNDS}: ` +
        `getFileThumbnail ${rate(IMAGES, oi)}, decoding and drawing alone ${rate(IMAGES, fi)}, ratio ${(oi / fi).toFixed(2)}x ` +
        `(with the JPEG encoding too: ${rate(IMAGES, ei)}, ratio ${(oi / ei).toFixed(2)}x; ` +
        `reading the ${(heldImages.bytes / 1e6).toFixed(1)} MB of copies through this page's bridge to the host, one at a time, alone: ${heldImages.ms.toFixed(0)} ms)\n`,
    );
    process.stdout.write(
      `file_thumbs: ${PDFS} PDF first-page thumbnails (text, rules and a chart), median of ${ROUNDS}: ` +
        `getFileThumbnail ${rate(PDFS, op)}, pdf.js rendering the same pages alone ${rate(PDFS, fp)}, ratio ${(op / fp).toFixed(2)}x ` +
        `(reading the ${(heldPdfs.bytes / 1e6).toFixed(2)} MB of copies through the bridge alone: ${heldPdfs.ms.toFixed(0)} ms)\n`,
    );
  });
}, 900_000);
