import { describe, expect, it } from "vitest";
import { groupFilesByName, taskFileRecord, type FileRecord } from "./fileRecords";
import {
  applyEntry,
  buildRows,
  combineFiles,
  dateBucket,
  filterFiles,
  formatFileSizeShort,
  gridColumns,
  isFiltered,
  moveInList,
  NO_FILTERS,
  rowDensity,
  senderFirstName,
  sidebarEntries,
  type FileFilters,
} from "./filesViewModel";

const mail = (id: string, fields: Partial<FileRecord> = {}): FileRecord => ({
  attachmentId: id,
  messageId: `m-${id}`,
  accountId: "a",
  filename: `${id}.pdf`,
  mimeType: "application/pdf",
  size: 60_000,
  providerAttachmentId: `p-${id}`,
  localPath: null,
  date: 1000,
  fromAddress: "kund@firma.se",
  fromName: "Karin Kund",
  threadId: `t-${id}`,
  category: "document",
  ...fields,
});
const task = (id: string, title = "Budget"): FileRecord => ({
  ...taskFileRecord({ id, taskId: "t1", filename: `${id}.xlsx`, size: 70_000, uploadedByUserId: null, createdAt: "2026-01-01T00:00:00Z", uploaderName: "Ulf" }, { id: "t1", title }),
});

const OWN = new Set(["me@a.se", "me@b.se"]);
const files = [
  mail("received"),
  mail("sentFromB", { accountId: "a", fromAddress: "ME@b.se", fromName: "Me B" }),
  mail("otherAccount", { accountId: "b", fromAddress: "me@a.se", fromName: null, mimeType: "image/png", category: "image" }),
  task("taskFile"),
];
const ids = (filters: Partial<FileFilters>) => filterFiles(files, { ...NO_FILTERS, ...filters }, OWN).map((r) => r.attachmentId);

describe("filters", () => {
  it.each<[string, Partial<FileFilters>, string[]]>([
    ["nothing set", {}, ["received", "sentFromB", "otherAccount", "taskFile"]],
    ["sent: any own address counts, whichever account stores the copy", { direction: "out" }, ["sentFromB", "otherAccount"]],
    ["received", { direction: "in" }, ["received"]],
    ["sent in account a", { direction: "out", account: "a" }, ["sentFromB"]],
    ["tasks", { direction: "tasks" }, ["taskFile"]],
    ["tasks with an account: nothing", { direction: "tasks", account: "a" }, []],
    ["a category", { category: "image" }, ["otherAccount"]],
    ["a category no file has", { category: "presentation" }, []],
    ["a sender", { sender: "me@b.se" }, ["sentFromB"]],
    ["search in the sender's name", { search: "  KARIN " }, ["received"]],
    ["search in the task title", { search: "budget" }, ["taskFile"]],
    ["search in the file name", { search: "account.pdf" }, ["otherAccount"]],
  ])("%s", (_name, filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it.each<[Partial<FileFilters>, boolean]>([
    [{}, false],
    [{ sender: "x@y.se" }, false],
    [{ search: "  " }, false],
    [{ search: "a" }, true],
    [{ category: "image" }, true],
    [{ direction: "in" }, true],
    [{ account: "a" }, true],
  ])("%j is a filter: %s", (filters, expected) => {
    expect(isFiltered({ ...NO_FILTERS, ...filters })).toBe(expected);
  });
});

describe("the sidebar", () => {
  it("ends at the task direction with one account, and lists the accounts after it with more", () => {
    const one = sidebarEntries(["a"]);
    expect(one).toEqual(["cat:all", "cat:document", "cat:spreadsheet", "cat:presentation", "cat:image", "cat:other", "dir:all", "dir:in", "dir:out", "dir:tasks"]);
    expect(sidebarEntries(["a", "b"]).slice(one.length)).toEqual(["acc:", "acc:a", "acc:b"]);
  });

  it.each<[string, Partial<FileFilters>]>([
    ["cat:image", { category: "image" }],
    ["dir:out", { direction: "out" }],
    ["acc:b", { account: "b" }],
    ["acc:", { account: null }],
  ])("%s sets %j", (entry, expected) => {
    expect(applyEntry({ ...NO_FILTERS, account: "a" }, entry)).toMatchObject(expected);
  });
});

describe("measures and texts", () => {
  it.each([
    [1000, 4],
    [220, 2],
    [0, 2],
    [24 + 196 * 6, 6],
  ])("%i px give %i columns", (width, columns) => {
    expect(gridColumns(width)).toBe(columns);
  });

  it.each([
    [419, "minimal"],
    [420, "compact"],
    [619, "compact"],
    [620, "full"],
  ])("%i px give %s rows", (width, density) => {
    expect(rowDensity(width)).toBe(density);
  });

  it.each([
    [1_048_575, "1024 KB"],
    [1_048_576, "1,0 MB"],
    [1_572_864, "1,5 MB"],
    [51_200, "50 KB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(formatFileSizeShort(bytes)).toBe(text);
  });

  it.each<[Partial<FileRecord>, string]>([
    [{ fromName: "  Karin  Kund " }, "Karin"],
    [{ fromName: null, fromAddress: "bo.berg@x.se" }, "bo.berg"],
    [{ fromName: "", fromAddress: null }, ""],
  ])("%j is first-named %j", (fields, name) => {
    expect(senderFirstName(mail("x", fields))).toBe(name);
  });
});

describe("date headers", () => {
  // Thursday 12 March 2026, mid-morning local time.
  const now = new Date(2026, 2, 12, 10, 0);
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).getTime();
  it.each([
    ["later today", at(2026, 2, 12, 23), "today"],
    ["midnight today", at(2026, 2, 12, 0), "today"],
    ["yesterday", at(2026, 2, 11, 1), "yesterday"],
    ["six days ago", at(2026, 2, 6, 0), "week"],
    ["seven days ago", at(2026, 2, 5, 23), "month"],
    ["the month's first", at(2026, 2, 1), "month"],
  ])("%s", (_name, date, bucket) => {
    expect(dateBucket(date, now)).toBe(bucket);
  });

  it("puts the week before the month: four days ago in the previous month is this week", () => {
    expect(dateBucket(at(2026, 1, 27), new Date(2026, 2, 3, 9))).toBe("week");
    expect(dateBucket(at(2026, 1, 2), now)).toEqual({ month: 1, year: 2026 });
    expect(dateBucket(at(2025, 2, 20), now)).toEqual({ month: 2, year: 2025 });
  });
});

describe("rows and keys", () => {
  const groups = groupFilesByName([mail("a"), mail("b"), mail("c"), mail("d"), mail("e")]);
  const label = (g: { key: string }) => (g.key < "c" ? "Today" : "Yesterday");

  it("starts a header at each new label and fills rows of the column count under it", () => {
    const rows = buildRows(groups, 2, label);
    expect(rows.map((r) => (r.kind === "header" ? r.label : `${r.first}:${r.groups.map((g) => g.key[0]).join("")}`))).toEqual([
      "Today",
      "0:ab",
      "Yesterday",
      "2:cd",
      "4:e",
    ]);
    expect(buildRows(groups, 1, label).filter((r) => r.kind === "groups")).toHaveLength(5);
    expect(buildRows([], 3, label)).toEqual([]);
  });

  it.each<[Parameters<typeof moveInList>, ReturnType<typeof moveInList>]>([
    [["ArrowDown", -1, 10, 4, true], 0],
    [["ArrowUp", -1, 10, 4, true], 0],
    [["ArrowDown", 1, 10, 4, true], 5],
    [["ArrowDown", 8, 10, 4, true], 9],
    [["ArrowUp", 2, 10, 4, true], 0],
    [["ArrowDown", 3, 10, 1, false], 4],
    [["ArrowRight", 2, 10, 4, true], 3],
    [["ArrowRight", 3, 10, 4, true], null],
    [["ArrowRight", 9, 10, 4, true], null],
    [["ArrowRight", 2, 10, 4, false], null],
    [["ArrowLeft", 5, 10, 4, true], 4],
    [["ArrowLeft", 4, 10, 4, true], "menu"],
    [["ArrowLeft", 5, 10, 1, false], "menu"],
    [["ArrowLeft", -1, 10, 4, true], "menu"],
    [["ArrowDown", -1, 0, 4, true], null],
  ])("%j moves to %j", (args, expected) => {
    expect(moveInList(...args)).toBe(expected);
  });
});

describe("the combined list", () => {
  it("is null while mail is loading, the mail alone without task files, else both newest first", () => {
    const m = [mail("new", { date: Date.UTC(2026, 5, 1) }), mail("old", { date: Date.UTC(2025, 0, 1) })];
    expect(combineFiles(null, [task("t")])).toBeNull();
    expect(combineFiles(m, [])).toBe(m);
    expect(combineFiles(m, [task("t")])!.map((r) => r.attachmentId)).toEqual(["new", "t", "old"]);
  });
});
