/**
 * The files the Files view lists: every named, not inline mail attachment of at least 50 KiB, of
 * every account, and the files attached to the local tasks. The lists outlive the view, so that
 * opening it again is immediate; a finished synchronisation marks the mail list stale.
 */
import { getDb } from "../../core/db/database";
import { listLocalTasks } from "../../services/cloud/teamTasks";
import { listTaskAttachments, type TaskAttachment } from "../tasks/taskAttachments";

export type FileCategory = "document" | "spreadsheet" | "presentation" | "image" | "other";

export interface FileRecord {
  attachmentId: string;
  /** Empty for a task file. */
  messageId: string;
  /** Empty for a task file. */
  accountId: string;
  filename: string;
  mimeType: string | null;
  size: number;
  /** The provider's handle of the part; null for a task file. */
  providerAttachmentId: string | null;
  /** A cached copy, absolute or under the application-data folder. */
  localPath: string | null;
  /** Epoch milliseconds; 0 when unknown. */
  date: number;
  fromAddress: string | null;
  fromName: string | null;
  /** Empty for a task file. */
  threadId: string;
  category: FileCategory;
  source?: "task";
  taskId?: string;
  taskTitle?: string;
}

/** The versions of one file: every record of the same name, newest first. */
export interface FileGroup {
  /** The lower-cased file name. */
  key: string;
  latest: FileRecord;
  occurrences: FileRecord[];
}

/** Smaller attachments are signatures, logos and the like: not worth listing. */
export const MIN_FILE_BYTES = 51_200;
/** The newest files the view shows before the whole list has been read. */
export const FIRST_PAGE_ROWS = 600;
const TASK_BATCH = 4;

/** The lower-cased text after the last dot; a name without a dot is taken whole. */
function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf(".") + 1).toLowerCase();
}

const EXTENSION_CATEGORIES: Record<string, FileCategory> = {};
for (const [category, extensions] of [
  ["document", "pdf doc docx rtf odt txt"],
  ["spreadsheet", "xls xlsx xlsm csv ods"],
  ["presentation", "ppt pptx odp key"],
  ["image", "png jpg jpeg gif webp heic bmp tiff svg"],
] as const) {
  for (const ext of extensions.split(" ")) EXTENSION_CATEGORIES[ext] = category;
}

/** The kind of a file: by its type where the type says, else by its name's extension. */
export function fileCategoryOf(mimeType: string | null | undefined, filename: string): FileCategory {
  const mime = (mimeType ?? "").toLowerCase();
  if (mime.startsWith("image/")) return "image";
  if (mime === "application/pdf" || mime === "application/msword" || mime === "application/rtf" || mime.includes("wordprocessingml")) {
    return "document";
  }
  if (mime.includes("spreadsheetml") || mime.includes("ms-excel") || mime === "text/csv") return "spreadsheet";
  if (mime.includes("presentationml") || mime.includes("ms-powerpoint")) return "presentation";
  return EXTENSION_CATEGORIES[extensionOf(filename)] ?? "other";
}

const OPENXML = "application/vnd.openxmlformats-officedocument.";
const MIME_BY_EXTENSION: Record<string, string> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  heic: "image/heic",
  tiff: "image/tiff",
  doc: "application/msword",
  docx: `${OPENXML}wordprocessingml.document`,
  xls: "application/vnd.ms-excel",
  xlsx: `${OPENXML}spreadsheetml.sheet`,
  csv: "text/csv",
  ppt: "application/vnd.ms-powerpoint",
  pptx: `${OPENXML}presentationml.presentation`,
  txt: "text/plain",
};

/** The type a task file is taken to have: the service keeps only its name. */
export function mimeTypeFromFileName(filename: string): string | null {
  return MIME_BY_EXTENSION[extensionOf(filename)] ?? null;
}

/** Newest first; a stable sort keeps equal dates in their given order. */
export function sortNewestFirst(records: FileRecord[]): FileRecord[] {
  return records.sort((a, b) => b.date - a.date);
}

// ---- mail files ----

interface MailFileRow {
  id: string;
  filename: string;
  mime_type: string | null;
  size: number | null;
  message_id: string;
  account_id: string;
  gmail_attachment_id: string | null;
  local_path: string | null;
  date: number | null;
  from_address: string | null;
  from_name: string | null;
  thread_id: string | null;
}

const MAIL_FILES_SQL = `SELECT a.id, a.filename, a.mime_type, a.size, a.message_id, a.account_id, a.gmail_attachment_id, a.local_path,
       m.date, m.from_address, m.from_name, m.thread_id
  FROM attachments a
  JOIN messages m ON m.id = a.message_id AND m.account_id = a.account_id
 WHERE a.is_inline = 0 AND a.size >= $1 AND a.filename IS NOT NULL AND a.filename != ''`;

function mailRecord(row: MailFileRow): FileRecord {
  return {
    attachmentId: row.id,
    messageId: row.message_id,
    accountId: row.account_id,
    filename: row.filename,
    mimeType: row.mime_type,
    size: row.size ?? 0,
    providerAttachmentId: row.gmail_attachment_id,
    localPath: row.local_path,
    date: row.date ?? 0,
    fromAddress: row.from_address,
    fromName: row.from_name,
    threadId: row.thread_id ?? "",
    category: fileCategoryOf(row.mime_type, row.filename),
  };
}

/** A module-wide list with its one shared load. */
class SharedList {
  list: FileRecord[] | null = null;
  private loading: Promise<FileRecord[]> | null = null;

  get(refresh: boolean, load: () => Promise<FileRecord[]>): Promise<FileRecord[]> {
    if (this.list && !refresh) return Promise.resolve(this.list);
    // A refresh asked for during a load gets that load: it reads what is stored now anyway.
    this.loading ??= load()
      .then((list) => {
        this.list = list;
        return list;
      })
      .finally(() => {
        this.loading = null;
      });
    return this.loading;
  }

  reset(): void {
    this.list = null;
    this.loading = null;
  }
}

const mailFiles = new SharedList();
let mailStale = true;

if (typeof window !== "undefined") {
  window.addEventListener("dariv-sync-done", () => {
    mailStale = true;
  });
}

export interface LoadMailFilesOptions {
  refresh?: boolean;
  /** Handed the newest page first when the whole list is longer. */
  onPartial?: (firstPage: FileRecord[]) => void;
}

/** Every listed mail file of every account, newest first. */
export function loadMailFiles(options: LoadMailFilesOptions = {}): Promise<FileRecord[]> {
  return mailFiles.get(!!options.refresh, async () => {
    const db = await getDb();
    const first = await db.select<MailFileRow>(`${MAIL_FILES_SQL} ORDER BY m.date DESC LIMIT ${FIRST_PAGE_ROWS}`, [MIN_FILE_BYTES]);
    let records = first.map(mailRecord);
    if (first.length >= FIRST_PAGE_ROWS) {
      options.onPartial?.(records);
      // Sorting here is cheaper than making the database sort a list it hands over whole.
      records = sortNewestFirst((await db.select<MailFileRow>(MAIL_FILES_SQL, [MIN_FILE_BYTES])).map(mailRecord));
    }
    mailStale = false;
    return records;
  });
}

/** True before the first load and after every synchronisation since the last one. */
export function isMailFilesStale(): boolean {
  return mailStale || mailFiles.list === null;
}

// ---- task files ----

const taskFiles = new SharedList();

function taskDate(createdAt: string): number {
  const ms = Date.parse(createdAt);
  return Number.isFinite(ms) ? ms : 0;
}

export function taskFileRecord(attachment: TaskAttachment, task: { id: string; title: string }): FileRecord {
  const mimeType = mimeTypeFromFileName(attachment.filename);
  return {
    attachmentId: attachment.id,
    messageId: "",
    accountId: "",
    filename: attachment.filename,
    mimeType,
    size: attachment.size,
    providerAttachmentId: null,
    localPath: null,
    date: taskDate(attachment.createdAt),
    fromAddress: null,
    fromName: attachment.uploaderName,
    threadId: "",
    category: fileCategoryOf(mimeType, attachment.filename),
    source: "task",
    taskId: task.id,
    taskTitle: task.title,
  };
}

/** The files of the local tasks that have any, newest first. */
export function loadTaskFiles(options: { refresh?: boolean } = {}): Promise<FileRecord[]> {
  return taskFiles
    .get(!!options.refresh, async () => {
      const tasks = (await listLocalTasks()).filter((t) => t.attachmentCount > 0);
      const records: FileRecord[] = [];
      // A few at a time: the service is one server, and a user may have hundreds of such tasks.
      for (let i = 0; i < tasks.length; i += TASK_BATCH) {
        const batch = tasks.slice(i, i + TASK_BATCH);
        const lists = await Promise.all(batch.map((task) => listTaskAttachments(task.id).catch(() => [])));
        batch.forEach((task, j) => {
          for (const attachment of lists[j]!) records.push(taskFileRecord(attachment, task));
        });
      }
      return sortNewestFirst(records);
    })
    .catch((error: unknown) => {
      console.warn("[files] task files could not be listed:", error);
      return taskFiles.list ?? [];
    });
}

/** The records by lower-cased name, in the order the names first appear. */
export function groupFilesByName(records: readonly FileRecord[]): FileGroup[] {
  const groups = new Map<string, FileGroup>();
  for (const record of records) {
    const key = record.filename.toLowerCase();
    const group = groups.get(key);
    if (group) group.occurrences.push(record);
    else groups.set(key, { key, latest: record, occurrences: [record] });
  }
  return [...groups.values()];
}

export function resetFileListsForTests(): void {
  mailFiles.reset();
  taskFiles.reset();
  mailStale = true;
}
