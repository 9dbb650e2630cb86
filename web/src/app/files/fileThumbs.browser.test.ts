// @vitest-environment node
/**
 * Thumbnails and PDF pages in Chromium: images and PDFs drawn by the real makers (pdf.js in its
 * worker), kept in `file_thumbs` of `dariv-hostd`'s database, cached copies read from its data
 * folder.
 */
import fs from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useBrowserPage } from "../../testing/browserPage";
import { migratedDataDir } from "../../testing/dbPeers";
import { HostdBridge, hostdMissing, hostdPath } from "../../testing/hostdBridge";
import { bundlePage, hasChromium } from "../../testing/pageBundle";
import { bmp, cachedFileRecord, pdf } from "../../testing/fileSeed";
import type { FileRecord } from "./fileRecords";

const hostd = hostdPath();
const missing = !hasChromium ? "chromium" : hostdMissing();
if (missing && process.env.CI === "true") throw new Error(`file thumbnails need ${missing}`);

const record = (id: string, fields: Partial<FileRecord>): FileRecord => cachedFileRecord(id, { accountId: "acc-thumbs", ...fields });
const image = (id: string) => record(id, { filename: `${id}.bmp`, mimeType: "image/bmp", category: "image" });
/** PDFs drawn one after another by the maker's jobs; every fourth one malformed. */
const SERIES = 16;
const pdfFile = (id: string) => record(id, { filename: `${id}.pdf`, mimeType: "application/pdf", category: "document" });

describe.skipIf(!!missing)("thumbnails and PDF pages in Chromium", { timeout: 60_000 }, () => {
  const page = useBrowserPage({
    entry: new URL("./fileThumbs.browserPage.ts", import.meta.url),
    bundle: "fileThumbsPageBundle",
    ready: "thumbsPage",
    viewport: { width: 800, height: 600 },
  });
  let host: HostdBridge;
  let dataDir = "";
  const put = (id: string, bytes: Buffer) => fs.writeFileSync(path.join(dataDir, "files", id), bytes);

  beforeAll(async () => {
    dataDir = await migratedDataDir();
    fs.mkdirSync(path.join(dataDir, "files"));
    host = new HostdBridge(hostd!, dataDir);
    put("wide", bmp(400, 200));
    put("small", bmp(40, 30));
    put("page", pdf(600, 400));
    put("tiny", pdf(100, 80));
    put("broken", Buffer.from("%PDF-1.4\nnothing of a document here\n%%EOF\n"));
    for (let i = 0; i < 8; i += 1) put(`many${i}`, bmp(20 + i, 10));
    for (let i = 0; i < SERIES; i += 1) put(`series${i}`, i % 4 === 3 ? Buffer.from("%PDF-1.4\nnot a document\n%%EOF\n") : pdf(600, 300 + i * 10));
    await page().exposeFunction("__host", (name: string, argsJson: string) => host.invoke(name, argsJson));
  }, 120_000);
  afterAll(async () => {
    await host?.close();
  });
  let worker: Promise<string>;
  beforeAll(() => {
    worker = bundlePage(new URL("./pdfWorker.ts", import.meta.url), "pdfWorkerBundle").then((b) => b.code);
  });
  beforeEach(async () => {
    await page().evaluate((code) => window.thumbsPage.useWorker(code), await worker);
    await page().evaluate(() => window.thumbsPage.reset());
  });

  const thumb = (r: FileRecord, allowFetch: boolean) => page().evaluate(({ r, f }) => window.thumbsPage.thumbnail(r, f), { r, f: allowFetch });
  const size = (url: string | null) => page().evaluate((u) => window.thumbsPage.size(u), url);
  const stored = () => {
    const db = new Database(path.join(dataDir, "dariv.db"), { readonly: true });
    try {
      return db.prepare("SELECT attachment_id AS id, data_url AS url, created_at AS at FROM file_thumbs ORDER BY attachment_id").all() as {
        id: string;
        url: string;
        at: number;
      }[];
    } finally {
      db.close();
    }
  };
  const calls = () => page().evaluate(() => window.thumbsPage.hostCalls.slice());

  it("downloads nothing without leave, then draws scaled JPEGs and keeps them in file_thumbs", async () => {
    // Without leave nothing is downloaded: a file with no local copy gets no thumbnail and no read,
    // one kept in the attachment cache is drawn from that copy.
    expect(await thumb({ ...image("absent"), localPath: null }, false)).toBeNull();
    expect((await calls()).filter((c) => c === "plugin:fs|read_file" || c === "imap_fetch_attachment")).toEqual([]);
    expect(await size(await thumb(image("small"), false))).toEqual({ width: 40, height: 30, jpeg: true });
    expect((await calls()).filter((c) => c === "imap_fetch_attachment")).toEqual([]);

    const cases: [FileRecord, { width: number; height: number }][] = [
      [image("wide"), { width: 360, height: 180 }],
      [image("small"), { width: 40, height: 30 }],
      [pdfFile("page"), { width: 360, height: 240 }],
      [pdfFile("tiny"), { width: 200, height: 160 }],
    ];
    for (const [r, expected] of cases) expect(await size(await thumb(r, true))).toEqual({ ...expected, jpeg: true });
    const rows = stored().filter((row) => ["page", "small", "tiny", "wide"].includes(row.id));
    expect(rows.map((row) => row.id)).toEqual(["page", "small", "tiny", "wide"]);
    for (const row of rows) {
      expect(row.url).toMatch(/^data:image\/jpeg;base64,/);
      expect(Math.abs(row.at - Date.now() / 1000)).toBeLessThan(600);
    }

    // A new window reads them back from the database without reading a byte or drawing again.
    await page().evaluate(() => window.thumbsPage.reset());
    const again = await thumb(pdfFile("page"), false);
    expect(again).toBe(rows[0]!.url);
    expect((await calls()).filter((c) => c === "plugin:fs|read_file")).toEqual([]);
  });

  it("draws PDF first pages for the preview at up to twice their size, leaving the bytes whole", async () => {
    const run = (id: string, width: number) =>
      page().evaluate(({ b, w }) => window.thumbsPage.pdf(b, w), { b: fs.readFileSync(path.join(dataDir, "files", id)).toString("base64"), w: width });
    expect(await run("page", 720)).toEqual({ picture: { width: 720, height: 480, jpeg: true }, untouched: true });
    expect(await run("tiny", 720)).toEqual({ picture: { width: 200, height: 160, jpeg: true }, untouched: true });
  });

  it("fails a malformed PDF's own thumbnail only, and remembers no thumbnail for the grid", async () => {
    const [broken, fine] = await Promise.all([thumb(pdfFile("broken"), true), thumb(pdfFile("tiny"), true)]);
    expect(broken).toBeNull();
    expect(await size(fine)).toEqual({ width: 200, height: 160, jpeg: true });
    expect(stored().some((row) => row.id === "broken")).toBe(false);
    const reads = (await calls()).filter((c) => c === "plugin:fs|read_file").length;
    expect(await thumb(pdfFile("broken"), false)).toBeNull();
    expect((await calls()).filter((c) => c === "plugin:fs|read_file").length).toBe(reads);
  });

  it("draws every PDF of a series through the maker's three jobs, failing the malformed ones only", async () => {
    // Every message to the worker arrives late, as on a loaded machine: closing a document (a
    // round trip to the worker) then lasts long enough for the other jobs to open theirs.
    await page().evaluate((code) => window.thumbsPage.useWorker(code, 10), await worker);
    const series = Array.from({ length: SERIES }, (_, i) => pdfFile(`series${i}`));
    const urls = await page().evaluate((list) => Promise.all(list.map((r) => window.thumbsPage.thumbnail(r, true))), series);
    expect(await Promise.all(urls.map(async (url) => (await size(url))?.height ?? null))).toEqual(series.map((_, i) => (i % 4 === 3 ? null : (300 + i * 10) * 0.6)));
  });

  it("draws a PDF opened while another's document is being closed", async () => {
    const bytes = (id: string) => fs.readFileSync(path.join(dataDir, "files", id)).toString("base64");
    const cases: [string, string, { first: number | null; second: number }][] = [
      ["page", "tiny", { first: 360, second: 200 }],
      // A malformed document is closed too, at once: the next one must not fail with it.
      ["broken", "tiny", { first: null, second: 200 }],
    ];
    for (const [first, second, widths] of cases) {
      const drawn = await page().evaluate(({ a, b }) => window.thumbsPage.pdfWhileClosing(a, b, 360), { a: bytes(first), b: bytes(second) });
      expect([first, second, drawn.closedWhileOpening, drawn.first?.width ?? null, drawn.second?.width ?? null]).toEqual([first, second, true, widths.first, widths.second]);
    }
  });

  it("runs at most three jobs at once and starts the waiting ones in order", async () => {
    await page().evaluate(() => window.thumbsPage.closeGate());
    const ids = Array.from({ length: 8 }, (_, i) => `many${i}`);
    const all = page().evaluate((list) => Promise.all(list.map((id) => window.thumbsPage.thumbnail({
      attachmentId: id, messageId: "m", accountId: "acc-thumbs", filename: `${id}.bmp`, mimeType: "image/bmp", size: 1,
      providerAttachmentId: null, localPath: `files/${id}`, date: 0, fromAddress: null, fromName: null, threadId: "", category: "image",
    }, true))), ids);
    await expect.poll(() => page().evaluate(() => window.thumbsPage.readsWaiting())).toBe(3);
    await page().evaluate(() => window.thumbsPage.openGate());
    const urls = await all;
    expect(urls.every((u) => typeof u === "string" && u.startsWith("data:image/jpeg"))).toBe(true);
    expect(await page().evaluate(() => window.thumbsPage.mostReadsAtOnce)).toBe(3);
    expect(await page().evaluate(() => window.thumbsPage.jobOrder.slice())).toEqual(ids);
    expect((await page().evaluate(() => window.thumbsPage.readOrder.slice())).sort()).toEqual(ids.map((id) => `files/${id}`));
  });
});
