/**
 * Mail attachments for the Files view's cases and benchmarks: accounts, and one message (in a
 * thread of its own) per file unless a case shares them, written straight into the database.
 */
import { Buffer } from "node:buffer";
import { batchExecute, type BatchStatement } from "../core/db/batchExecute";
import type { FileRecord } from "../app/files/fileRecords";

export interface SeedFile {
  id: string;
  filename: string | null;
  date: number;
  size?: number;
  mime?: string | null;
  inline?: boolean;
  account?: string;
  /** The message the file belongs to; by default one of its own. */
  message?: string;
  from?: string | null;
  name?: string | null;
  providerId?: string | null;
  localPath?: string | null;
}

export const FILE_ACCOUNT = "acc-files";

export async function seedFileAccounts(accounts: readonly { id: string; email: string }[]): Promise<void> {
  await batchExecute(
    accounts.map((a) => ({ sql: "INSERT INTO accounts (id, email, provider) VALUES ($1, $2, 'imap')", params: [a.id, a.email] })),
  );
}

/** Writes the files, their messages and threads; messages seen before in the same call are reused. */
export async function seedFiles(files: readonly SeedFile[], chunk = 500): Promise<void> {
  const seen = new Set<string>();
  let statements: BatchStatement[] = [];
  for (const f of files) {
    const account = f.account ?? FILE_ACCOUNT;
    const message = f.message ?? `m-${f.id}`;
    if (!seen.has(`${account}\n${message}`)) {
      seen.add(`${account}\n${message}`);
      statements.push(
        {
          sql: "INSERT OR IGNORE INTO threads (id, account_id, subject, last_message_at, message_count) VALUES ($1, $2, 'Filer', $3, 1)",
          params: [`t-${message}`, account, f.date],
        },
        {
          sql: `INSERT OR IGNORE INTO messages (id, account_id, thread_id, from_address, from_name, subject, date)
                VALUES ($1, $2, $3, $4, $5, 'Filer', $6)`,
          params: [message, account, `t-${message}`, f.from === undefined ? "anna@kund.se" : f.from, f.name === undefined ? "Anna Kund" : f.name, f.date],
        },
      );
    }
    statements.push({
      sql: `INSERT INTO attachments (id, message_id, account_id, filename, mime_type, size, is_inline, gmail_attachment_id, local_path)
            VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)`,
      params: [
        f.id,
        message,
        account,
        f.filename,
        f.mime === undefined ? "application/pdf" : f.mime,
        f.size ?? 60_000,
        f.inline ? 1 : 0,
        f.providerId === undefined ? `p-${f.id}` : f.providerId,
        f.localPath ?? null,
      ],
    });
    if (statements.length >= chunk) {
      await batchExecute(statements);
      statements = [];
    }
  }
  if (statements.length > 0) await batchExecute(statements);
}

/** An uncompressed 24-bit BMP of `width` × `height`, a colour band per third. */
export function bmp(width: number, height: number): Buffer {
  const row = Math.ceil((width * 3) / 4) * 4;
  const data = Buffer.alloc(54 + row * height);
  data.write("BM", 0);
  data.writeUInt32LE(data.length, 2);
  data.writeUInt32LE(54, 10);
  data.writeUInt32LE(40, 14);
  data.writeInt32LE(width, 18);
  data.writeInt32LE(height, 22);
  data.writeUInt16LE(1, 26);
  data.writeUInt16LE(24, 28);
  data.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y += 1)
    for (let x = 0; x < width; x += 1) data.writeUIntLE(x < width / 3 ? 0xff0000 : x < (2 * width) / 3 ? 0x00ff00 : 0x0000ff, 54 + y * row + x * 3, 3);
  return data;
}

/** A one-page PDF `width` × `height` points with a filled rectangle, its cross-reference table exact. */
export function pdf(width: number, height: number): Buffer {
  return onePagePdf(width, height, `0.2 0.4 0.8 rg 10 10 ${width - 20} ${height - 20} re f`);
}

/**
 * A one-page PDF `width` × `height` points drawn by `content` (a content stream), with Helvetica
 * as its font /F1 when `withFont`; its cross-reference table exact.
 */
export function onePagePdf(width: number, height: number, content: string, withFont = false): Buffer {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Contents 4 0 R${withFont ? " /Resources << /Font << /F1 5 0 R >> >>" : ""} >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    ...(withFont ? ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"] : []),
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}


/** A file record of a cached copy at `files/ID` in the data folder, as the thumbnail makers take it. */
export const cachedFileRecord = (id: string, fields: Partial<FileRecord>): FileRecord => ({
  attachmentId: id,
  messageId: `m-${id}`,
  accountId: FILE_ACCOUNT,
  filename: `${id}.bin`,
  mimeType: null,
  size: 60_000,
  providerAttachmentId: `p-${id}`,
  localPath: `files/${id}`,
  date: 0,
  fromAddress: null,
  fromName: null,
  threadId: "",
  category: "other",
  ...fields,
});
