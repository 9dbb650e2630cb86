/**
 * The task-attachment client with the cloud client it stands on, against the cloud peer: the
 * account REST paths, the bearer token in the page's storage, one refresh on a 401.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonReply as json, startCloudPeer, type CloudPeer } from "../../testing/cloudPeer";
import {
  MAX_ATTACHMENT_BYTES,
  deleteTaskAttachment,
  downloadTaskAttachment,
  formatSize,
  listTaskAttachments,
  mapTaskAttachment,
  uploadTaskAttachment,
} from "./taskAttachments";

/** Points the cloud client at `peer`, signed in with `token` (none: signed out). */
function useService(peer: CloudPeer, token: string | null): void {
  vi.stubEnv("VITE_CLOUD_ORIGIN", peer.origin);
  if (token) localStorage.setItem("dariv_token", token);
  else localStorage.removeItem("dariv_token");
}

const SERVER_ROW = {
  id: "att 1/ä",
  task_id: "t-1",
  filename: "plan.pdf",
  size: 2048,
  uploaded_by_user_id: "u-7",
  created_at: "2026-12-01T10:00:00Z",
  uploader_name: "Åsa",
};
const MAPPED = {
  id: "att 1/ä",
  taskId: "t-1",
  filename: "plan.pdf",
  size: 2048,
  uploadedByUserId: "u-7",
  createdAt: "2026-12-01T10:00:00Z",
  uploaderName: "Åsa",
};

describe("task attachment client against the account service", () => {
  let service: CloudPeer;
  beforeEach(async () => {
    service = await startCloudPeer();
    useService(service, "tok-1");
  });
  afterEach(async () => {
    vi.unstubAllEnvs();
    localStorage.clear();
    await service.stop();
  });

  it("lists a task's attachments by its encoded id, mapping the missing fields to their defaults", async () => {
    service.answer("GET /task-attachments?task_id=t%201%26x%3Dy", json({ attachments: [SERVER_ROW, { id: "b", task_id: "t-1", size: "12" }] }));
    expect(await listTaskAttachments("t 1&x=y")).toEqual([
      MAPPED,
      { id: "b", taskId: "t-1", filename: "bilaga", size: 0, uploadedByUserId: null, createdAt: "", uploaderName: null },
    ]);
    expect(service.http).toEqual([
      { method: "GET", url: "/task-attachments?task_id=t%201%26x%3Dy", authorization: "Bearer tok-1", contentType: "application/json", body: "" },
    ]);

    service.answer("GET /task-attachments?task_id=t-2", json({ ok: true }));
    expect(await listTaskAttachments("t-2")).toEqual([]);
  });

  it("uploads a file of exactly the limit as base64 and refuses one byte more without a request", async () => {
    const bytes = new Uint8Array(MAX_ATTACHMENT_BYTES);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + (i >> 15)) & 255;
    service.answer("POST /task-attachments", json({ ok: true, attachment: SERVER_ROW }));
    expect(await uploadTaskAttachment("t-1", new File([bytes], "plan.pdf"))).toEqual(MAPPED);
    expect(service.http).toHaveLength(1);
    const sent = service.http[0]!;
    expect([sent.method, sent.url, sent.authorization, sent.contentType]).toEqual(["POST", "/task-attachments", "Bearer tok-1", "application/json"]);
    const body = JSON.parse(sent.body) as Record<string, string>;
    expect(Object.keys(body)).toEqual(["task_id", "filename", "data_base64"]);
    expect([body.task_id, body.filename]).toEqual(["t-1", "plan.pdf"]);
    expect(Buffer.from(body.data_base64!, "base64").equals(Buffer.from(bytes))).toBe(true);

    expect(await uploadTaskAttachment("t-1", new File([new Uint8Array(MAX_ATTACHMENT_BYTES + 1)], "big.bin"))).toBe("too_large");
    expect(service.http).toHaveLength(1);
    // A limit, not a measure: ten megabytes through base64 and JSON take a while on a busy machine.
  }, 60_000);

  it.each([
    ["the service's size refusal", json({ ok: false, error: "File exceeds 10 MB limit" }), "too_large"],
    ["another refusal", json({ ok: false, error: "forbidden" }), null],
    ["ok without the attachment", json({ ok: true }), null],
    ["a body that is not JSON", { status: 502, body: "Bad gateway", type: "text/plain" }, null],
  ] as const)("answers an upload met by %s with %s", async (_, reply, expected) => {
    service.answer("POST /task-attachments", reply);
    expect(await uploadTaskAttachment("t-1", new File(["hej"], "a.txt"))).toBe(expected);
  });

  it("deletes by the encoded id, true only for ok", async () => {
    service.answer("DELETE /task-attachments/att%201%2F%C3%A4", json({ ok: true }), json({ ok: false }), json({ ok: "true" }));
    expect(await deleteTaskAttachment("att 1/ä")).toBe(true);
    expect(await deleteTaskAttachment("att 1/ä")).toBe(false);
    expect(await deleteTaskAttachment("att 1/ä")).toBe(false);
    expect(service.http.map((s) => `${s.method} ${s.url}`)).toEqual(Array(3).fill("DELETE /task-attachments/att%201%2F%C3%A4"));
  });

  it("downloads the bytes with a plain GET that carries only the bearer token", async () => {
    const pdf = Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x80]);
    service.answer("GET /task-attachments/att%201%2F%C3%A4", { status: 200, body: pdf, type: "application/pdf" });
    expect(Buffer.from((await downloadTaskAttachment("att 1/ä"))!).equals(pdf)).toBe(true);
    expect(service.http).toEqual([
      { method: "GET", url: "/task-attachments/att%201%2F%C3%A4", authorization: "Bearer tok-1", contentType: undefined, body: "" },
    ]);
  });

  it("refreshes an expired token once and retries the download with the new one", async () => {
    service.answer("GET /task-attachments/a", { status: 401, body: "" }, { status: 200, body: Buffer.from("data") });
    service.answer("POST /refresh", json({ ok: true, token: "tok-2" }));
    expect(Buffer.from((await downloadTaskAttachment("a"))!).toString()).toBe("data");
    expect(service.http.map((s) => [s.method, s.url, s.authorization])).toEqual([
      ["GET", "/task-attachments/a", "Bearer tok-1"],
      ["POST", "/refresh", "Bearer tok-1"],
      ["GET", "/task-attachments/a", "Bearer tok-2"],
    ]);
  });

  it.each([
    ["the refresh says the session is over", [{ status: 401, body: "" }], 2],
    ["the retry is refused again", [json({ ok: true, token: "tok-2" })], 3],
  ] as const)("answers null when %s, without retrying further", async (_, refreshReplies, requests) => {
    service.answer("GET /task-attachments/a", { status: 401, body: "" }, { status: 401, body: "" });
    service.answer("POST /refresh", ...refreshReplies);
    expect(await downloadTaskAttachment("a")).toBeNull();
    expect(service.http).toHaveLength(requests);
  });

  it("answers null for a failed download, without a token and without a connection", async () => {
    service.answer("GET /task-attachments/gone", { status: 404, body: "" });
    expect(await downloadTaskAttachment("gone")).toBeNull();

    useService(service, null);
    expect(await downloadTaskAttachment("a")).toBeNull();
    expect(service.http).toHaveLength(1);

    const closed = await startCloudPeer();
    await closed.stop();
    useService(closed, "tok-1");
    expect(await downloadTaskAttachment("a")).toBeNull();
    expect(await deleteTaskAttachment("a")).toBe(false);
    await expect(listTaskAttachments("t-1")).rejects.toThrow();
    await expect(uploadTaskAttachment("t-1", new File(["x"], "x.txt"))).rejects.toThrow();
  });
});

describe("task attachments without a configured cloud", () => {
  it("fail as an unreachable service would, and a download is none", async () => {
    vi.stubEnv("VITE_CLOUD_ORIGIN", "");
    localStorage.setItem("dariv_token", "tok-1");
    try {
      await expect(listTaskAttachments("t-1")).rejects.toThrow("Failed to fetch");
      expect(await downloadTaskAttachment("a")).toBeNull();
    } finally {
      vi.unstubAllEnvs();
      localStorage.clear();
    }
  });
});

describe("task attachment records and sizes", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "2 kB"],
    [1_048_575, "1024 kB"],
    [MAX_ATTACHMENT_BYTES, "10.0 MB"],
  ])("formatSize(%d) is %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });

  it("keeps a numeric size and a named file as sent", () => {
    expect(mapTaskAttachment({ id: 5, task_id: 6, filename: "", size: Number.NaN })).toMatchObject({ id: "5", taskId: "6", filename: "bilaga", size: 0 });
  });
});
