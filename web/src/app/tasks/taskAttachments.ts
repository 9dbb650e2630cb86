/**
 * Files attached to a team task. The cloud service keeps them, not the local database; this is
 * the small REST client the task pane, the Files view and the composers' drops share.
 */
import { byteSizeLabel } from "../../core/files/byteSize";
import { bytesToBase64 } from "../../host/bytes";
import { accountApiFetch, getCloudToken, refreshCloudToken, type CloudRefreshResult } from "../../services/cloud/accountApi";
import { accountApiBase } from "../../services/cloud/cloudConfig";

/** The largest file the service takes; larger ones are never sent. */
export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;

export interface TaskAttachment {
  id: string;
  taskId: string;
  filename: string;
  size: number;
  uploadedByUserId: string | null;
  /** ISO time, or the empty text. */
  createdAt: string;
  uploaderName: string | null;
}

/** What the client needs of the cloud account channel. */
interface CloudAccountApi {
  readonly base: string;
  fetchJson(path: string, init?: RequestInit): Promise<Record<string, unknown>>;
  token(): string | null;
  refresh(): Promise<CloudRefreshResult>;
}

const api: CloudAccountApi = {
  // Read at each call: the configured origin is the build's, or a test's service.
  get base() {
    return accountApiBase();
  },
  fetchJson: accountApiFetch,
  token: getCloudToken,
  refresh: refreshCloudToken,
};

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function mapTaskAttachment(raw: Record<string, unknown>): TaskAttachment {
  return {
    id: String(raw.id ?? ""),
    taskId: String(raw.task_id ?? ""),
    filename: text(raw.filename) || "bilaga",
    size: typeof raw.size === "number" && Number.isFinite(raw.size) ? raw.size : 0,
    uploadedByUserId: text(raw.uploaded_by_user_id),
    createdAt: text(raw.created_at) ?? "",
    uploaderName: text(raw.uploader_name),
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export async function listTaskAttachments(taskId: string): Promise<TaskAttachment[]> {
  const reply = await api.fetchJson(`/task-attachments?task_id=${encodeURIComponent(taskId)}`, { method: "GET" });
  const list = Array.isArray(reply.attachments) ? reply.attachments : [];
  return list.filter(isRecord).map(mapTaskAttachment);
}

/** The stored attachment, "too_large" when the service refuses the size, or null. */
export async function uploadTaskAttachment(taskId: string, file: File): Promise<TaskAttachment | "too_large" | null> {
  // Checked before reading: a file too large is not worth loading into memory.
  if (file.size > MAX_ATTACHMENT_BYTES) return "too_large";
  const data = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
  const reply = await api.fetchJson("/task-attachments", {
    method: "POST",
    body: JSON.stringify({ task_id: taskId, filename: file.name, data_base64: data }),
  });
  if (reply.ok === true && isRecord(reply.attachment)) return mapTaskAttachment(reply.attachment);
  // The service may count the size differently (its limit is on what it stores).
  if (typeof reply.error === "string" && reply.error.includes("10 MB")) return "too_large";
  return null;
}

/** True when the service removed the file; false on a refusal or without a connection. */
export async function deleteTaskAttachment(attachmentId: string): Promise<boolean> {
  try {
    const reply = await api.fetchJson(`/task-attachments/${encodeURIComponent(attachmentId)}`, { method: "DELETE" });
    return reply.ok === true;
  } catch {
    return false;
  }
}

/** The file's bytes, or null without a signed-in account, on a failed answer or no connection. */
export async function downloadTaskAttachment(attachmentId: string): Promise<Uint8Array | null> {
  const base = api.base;
  const url = `${base}/task-attachments/${encodeURIComponent(attachmentId)}`;
  const get = (token: string) => fetch(url, { method: "GET", headers: { Authorization: `Bearer ${token}` } });
  try {
    const token = api.token();
    // Without a configured service the path alone would reach the page's own origin.
    if (!token || base === "") return null;
    let response = await get(token);
    // An expired token would fail every file open until some other call refreshed it: refresh
    // once (the refresh is shared with the JSON calls) and try again.
    if (response.status === 401 && (await api.refresh()) === "ok") {
      const fresh = api.token();
      if (fresh) response = await get(fresh);
    }
    if (!response.ok) return null;
    return new Uint8Array(await response.arrayBuffer());
  } catch {
    return null;
  }
}

/** "1023 B", "2 kB", "10.0 MB". */
export function formatSize(bytes: number): string {
  return byteSizeLabel(bytes, "kB");
}
