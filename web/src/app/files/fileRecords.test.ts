import fs from "node:fs";
import path from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { TASK_DOWNLOAD_FAILED } from "../compose/attachmentFiles";
import { useSqliteHost } from "../../testing/harness";
import { FILE_ACCOUNT, seedFileAccounts, seedFiles, type SeedFile } from "../../testing/fileSeed";
import { byteCacheForTests, fetchFileBytes, NO_SERVER_ID, resetFileBytesForTests, safeFileName } from "./fileBytes";
import {
  FIRST_PAGE_ROWS,
  fileCategoryOf,
  groupFilesByName,
  isMailFilesStale,
  loadMailFiles,
  MIN_FILE_BYTES,
  mimeTypeFromFileName,
  resetFileListsForTests,
  sortNewestFirst,
  taskFileRecord,
  type FileRecord,
} from "./fileRecords";
import { pdfRenderScale } from "./pdfPages";

const T0 = Date.UTC(2026, 2, 10, 9, 0, 0);
const host = useSqliteHost({ migrated: true });

beforeEach(async () => {
  resetFileListsForTests();
  resetFileBytesForTests();
  await seedFileAccounts([{ id: FILE_ACCOUNT, email: "me@own.se" }]);
});

const mailSelects = () => host().calls.filter((c) => c.name === "plugin:sql|select" && JSON.stringify(c.args).includes("FROM attachments a")).length;

describe("the mail-file list", () => {
  it("lists named, not inline parts from 50 KiB up, newest first, with the message's facts", async () => {
    const files: SeedFile[] = [
      { id: "floor", filename: "floor.pdf", size: MIN_FILE_BYTES, date: T0 + 1 },
      { id: "below", filename: "below.pdf", size: MIN_FILE_BYTES - 1, date: T0 + 2 },
      { id: "inline", filename: "logo.png", mime: "image/png", size: 900_000, inline: true, date: T0 + 3 },
      { id: "unnamed", filename: null, size: 900_000, date: T0 + 4 },
      { id: "empty", filename: "", size: 900_000, date: T0 + 5 },
      { id: "newer", filename: "Bild.JPG", mime: null, size: 70_000, date: T0 + 6, from: "bo@x.se", name: "Bo", providerId: null, localPath: "c/b.jpg" },
    ];
    await seedFiles(files);
    const list = await loadMailFiles();
    expect(list.map((r) => r.attachmentId)).toEqual(["newer", "floor"]);
    expect(list[0]).toEqual({
      attachmentId: "newer",
      messageId: "m-newer",
      accountId: FILE_ACCOUNT,
      filename: "Bild.JPG",
      mimeType: null,
      size: 70_000,
      providerAttachmentId: null,
      localPath: "c/b.jpg",
      date: T0 + 6,
      fromAddress: "bo@x.se",
      fromName: "Bo",
      threadId: "t-m-newer",
      category: "image",
    });
    expect(list[1]).toMatchObject({ providerAttachmentId: "p-floor", category: "document", localPath: null });
  });

  it("hands exactly one page to onPartial first, then the whole list, which holds the same files", async () => {
    await seedFiles(Array.from({ length: FIRST_PAGE_ROWS }, (_, i) => ({ id: `f${i}`, filename: `f${i}.pdf`, date: T0 + i * 1000 })));
    const partials: FileRecord[][] = [];
    const list = await loadMailFiles({ onPartial: (page) => partials.push(page) });
    expect(partials).toHaveLength(1);
    expect(partials[0]).toHaveLength(FIRST_PAGE_ROWS);
    expect(list).toEqual(partials[0]);
    expect(list[0]!.attachmentId).toBe(`f${FIRST_PAGE_ROWS - 1}`);
  });

  it("shares a load in flight, answers from memory until a sync marks it stale, and reloads on refresh", async () => {
    await seedFiles([{ id: "a", filename: "a.pdf", date: T0 }]);
    expect(isMailFilesStale()).toBe(true);
    const [one, two] = await Promise.all([loadMailFiles(), loadMailFiles({ refresh: true })]);
    expect(one).toBe(two);
    expect(mailSelects()).toBe(1);
    expect(isMailFilesStale()).toBe(false);

    await seedFiles([{ id: "b", filename: "b.pdf", date: T0 + 1 }]);
    expect(await loadMailFiles()).toBe(one);
    window.dispatchEvent(new Event("dariv-sync-done"));
    expect(isMailFilesStale()).toBe(true);
    expect((await loadMailFiles({ refresh: true })).map((r) => r.attachmentId)).toEqual(["b", "a"]);
    expect(isMailFilesStale()).toBe(false);
    expect(mailSelects()).toBe(2);
  });

  it("rejects a failed query and tries afresh on the next call", async () => {
    await seedFiles([{ id: "a", filename: "a.pdf", date: T0 }]);
    host().openDirect().exec("ALTER TABLE attachments RENAME TO attachments_gone");
    await expect(loadMailFiles()).rejects.toBeTruthy();
    host().openDirect().exec("ALTER TABLE attachments_gone RENAME TO attachments");
    expect((await loadMailFiles()).map((r) => r.attachmentId)).toEqual(["a"]);
  });
});

describe("kinds of files", () => {
  it.each([
    ["image/png", "x.bin", "image"],
    ["application/pdf", "x", "document"],
    ["application/msword", "x", "document"],
    ["application/rtf", "x", "document"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x", "document"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "x", "spreadsheet"],
    ["application/vnd.ms-excel", "x", "spreadsheet"],
    ["text/csv", "x", "spreadsheet"],
    ["application/vnd.ms-powerpoint", "x", "presentation"],
    ["application/octet-stream", "RAPPORT.PDF", "document"],
    [null, "budget.xlsm", "spreadsheet"],
    [null, "deck.key", "presentation"],
    [null, "photo.HEIC", "image"],
    [null, "pdf", "document"],
    [null, "csv", "spreadsheet"],
    [null, "README", "other"],
    [null, "archive.zip", "other"],
    ["text/plain", "notes.txt", "document"],
  ] as const)("%s %s is %s", (mime, name, category) => {
    expect(fileCategoryOf(mime, name)).toBe(category);
  });

  it.each([
    ["a.PDF", "application/pdf"],
    ["a.jpeg", "image/jpeg"],
    ["a.svg", "image/svg+xml"],
    ["a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
    ["a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"],
    ["a.txt", "text/plain"],
    ["a.zip", null],
    ["png", "image/png"],
  ])("the type of %s is %s", (name, mime) => {
    expect(mimeTypeFromFileName(name)).toBe(mime);
  });
});

describe("versions and order", () => {
  const record = (id: string, filename: string, date: number): FileRecord => ({
    ...taskFileRecord({ id, taskId: "t", filename, size: 1, uploadedByUserId: null, createdAt: "", uploaderName: null }, { id: "t", title: "T" }),
    date,
  });

  it("groups names differing in case, keeping the order of first appearance and the newest as latest", () => {
    const groups = groupFilesByName([record("1", "Avtal.pdf", 3), record("2", "other.txt", 2), record("3", "avtal.PDF", 1)]);
    expect(groups.map((g) => [g.key, g.latest.attachmentId, g.occurrences.map((o) => o.attachmentId)])).toEqual([
      ["avtal.pdf", "1", ["1", "3"]],
      ["other.txt", "2", ["2"]],
    ]);
  });

  it("gives a task file with an unreadable time date 0, which sorts last", () => {
    const base = { taskId: "t", size: 5, uploadedByUserId: null, uploaderName: "Ulla" };
    const bad = taskFileRecord({ ...base, id: "bad", filename: "x.png", createdAt: "sometime" }, { id: "t", title: "Task" });
    const good = taskFileRecord({ ...base, id: "good", filename: "y.docx", createdAt: "2026-01-02T03:04:05Z" }, { id: "t", title: "Task" });
    expect(bad).toMatchObject({ date: 0, source: "task", mimeType: "image/png", category: "image", fromName: "Ulla", taskTitle: "Task" });
    expect(sortNewestFirst([bad, good]).map((r) => r.attachmentId)).toEqual(["good", "bad"]);
  });
});

describe("file names and scales", () => {
  it.each([
    ["a/b:c?", "a_b_c_"],
    ['x\\y*z"<>|.pdf', "x_y_z____.pdf"],
    ["", "fil"],
    ["plain.pdf", "plain.pdf"],
  ])("%j is saved as %j", (name, safe) => {
    expect(safeFileName(name)).toBe(safe);
  });

  it.each([
    [600, 360, 0.6],
    [600, 720, 1.2],
    [100, 360, 2],
    [100, 720, 2],
  ])("a page %i px wide drawn %i px wide is scaled by %f", (width, target, scale) => {
    expect(pdfRenderScale(width, target)).toBeCloseTo(scale, 10);
  });
});

describe("the byte cache", () => {
  const record = (id: string, fields: Partial<FileRecord> = {}): FileRecord => ({
    attachmentId: id,
    messageId: `m-${id}`,
    accountId: FILE_ACCOUNT,
    filename: `${id}.bin`,
    mimeType: null,
    size: 100,
    providerAttachmentId: null,
    localPath: `cache/${id}.bin`,
    date: T0,
    fromAddress: null,
    fromName: null,
    threadId: "",
    category: "other",
    ...fields,
  });
  const put = (id: string, size = 100) => {
    fs.mkdirSync(path.join(host().dataDir, "cache"), { recursive: true });
    fs.writeFileSync(path.join(host().dataDir, "cache", `${id}.bin`), Buffer.alloc(size, id.charCodeAt(0)));
  };
  const reads = () => host().calls.filter((c) => c.name === "plugin:fs|read_file").length;

  it("reads a cached copy once for every caller", async () => {
    put("a");
    const [one, two] = await Promise.all([fetchFileBytes(record("a")), fetchFileBytes(record("a"))]);
    expect(one).toBe(two);
    expect(await fetchFileBytes(record("a"))).toBe(one);
    expect(one.length).toBe(100);
    expect(reads()).toBe(1);
  });

  it("forgets a failed read, so the next try starts afresh", async () => {
    await expect(fetchFileBytes(record("late"))).rejects.toThrow(NO_SERVER_ID);
    expect(byteCacheForTests().ids).toEqual([]);
    put("late");
    expect((await fetchFileBytes(record("late"))).length).toBe(100);
  });

  it("fails a task file the service does not hand over", async () => {
    await expect(fetchFileBytes(record("t", { source: "task", taskId: "t1" }))).rejects.toThrow(TASK_DOWNLOAD_FAILED);
  });

  it("keeps at most 40 files and evicts the oldest beyond the byte budget", async () => {
    for (let i = 0; i < 41; i += 1) {
      put(`n${i}`, 10);
      await fetchFileBytes(record(`n${i}`));
    }
    expect(byteCacheForTests().ids).toHaveLength(40);
    expect(byteCacheForTests().ids[0]).toBe("n1");

    resetFileBytesForTests(250);
    for (const id of ["x", "y", "z"]) {
      put(id, 100);
      await fetchFileBytes(record(id));
    }
    expect(byteCacheForTests()).toEqual({ ids: ["y", "z"], bytes: 200 });
    // The one file larger than the whole budget is still handed over, and stays until the next.
    put("w", 400);
    expect((await fetchFileBytes(record("w"))).length).toBe(400);
    expect(byteCacheForTests()).toEqual({ ids: ["w"], bytes: 400 });
  });
});
