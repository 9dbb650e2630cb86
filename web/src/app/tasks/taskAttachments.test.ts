// @vitest-environment node
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  MAX_ATTACHMENT_BYTES,
  deleteTaskAttachment,
  downloadTaskAttachment,
  formatSize,
  listTaskAttachments,
  mapTaskAttachment,
  setCloudAccountApiForTests,
  uploadTaskAttachment,
  type CloudAccountApi,
} from "./taskAttachments";

interface Seen {
  method: string;
  url: string;
  authorization: string | undefined;
  contentType: string | undefined;
  body: string;
}

type Reply = { status: number; body: string | Buffer; type?: string };

/** The cloud service's account REST paths on 127.0.0.1, answering from a queue per request line. */
class AccountService {
  readonly seen: Seen[] = [];
  readonly replies = new Map<string, Reply[]>();
  private server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const url = req.url!.replace(/^\/api\/account/, "");
      this.seen.push({
        method: req.method!,
        url,
        authorization: req.headers.authorization,
        contentType: req.headers["content-type"],
        body: Buffer.concat(chunks).toString("utf8"),
      });
      const reply = this.replies.get(`${req.method} ${url}`)?.shift() ?? { status: 404, body: "" };
      // No kept-alive sockets: one the server times out while a large upload is still being
      // encoded would be reused and reset under it.
      res.writeHead(reply.status, { "content-type": reply.type ?? "application/json", connection: "close" });
      res.end(reply.body);
    });
  });
  base = "";

  async start(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.base = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/api/account`;
  }
  stop(): Promise<void> {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
  answer(line: string, ...replies: Reply[]): void {
    this.replies.set(line, replies);
  }
}

const json = (value: unknown, status = 200): Reply => ({ status, body: JSON.stringify(value) });

/**
 * The cloud client as the module meets it: JSON calls with the bearer token, one refresh on a 401
 * through the service's POST /refresh.
 */
function clientOf(service: AccountService, start: string | null): CloudAccountApi & { token(): string | null } {
  let token = start;
  const refresh = async () => {
    const r = await fetch(`${service.base}/refresh`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
    if (r.status === 401) return "expired" as const;
    const body = (await r.json()) as { ok?: boolean; token?: string };
    if (body.ok && body.token) {
      token = body.token;
      return "ok" as const;
    }
    return "error" as const;
  };
  const call = (path: string, init: RequestInit) =>
    fetch(service.base + path, {
      ...init,
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    });
  return {
    base: service.base,
    token: () => token,
    refresh,
    async fetchJson(path, init = {}) {
      let r = await call(path, init);
      if (r.status === 401 && (await refresh()) === "ok") r = await call(path, init);
      const text = await r.text();
      try {
        return JSON.parse(text) as Record<string, unknown>;
      } catch {
        return {};
      }
    },
  };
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
  const service = new AccountService();
  beforeAll(() => service.start());
  afterAll(() => service.stop());
  beforeEach(() => {
    service.seen.length = 0;
    service.replies.clear();
    setCloudAccountApiForTests(clientOf(service, "tok-1"));
  });
  afterEach(() => setCloudAccountApiForTests(null));

  it("lists a task's attachments by its encoded id, mapping the missing fields to their defaults", async () => {
    service.answer("GET /task-attachments?task_id=t%201%26x%3Dy", json({ attachments: [SERVER_ROW, { id: "b", task_id: "t-1", size: "12" }] }));
    expect(await listTaskAttachments("t 1&x=y")).toEqual([
      MAPPED,
      { id: "b", taskId: "t-1", filename: "bilaga", size: 0, uploadedByUserId: null, createdAt: "", uploaderName: null },
    ]);
    expect(service.seen).toEqual([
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
    expect(service.seen).toHaveLength(1);
    const sent = service.seen[0]!;
    expect([sent.method, sent.url, sent.authorization, sent.contentType]).toEqual(["POST", "/task-attachments", "Bearer tok-1", "application/json"]);
    const body = JSON.parse(sent.body) as Record<string, string>;
    expect(Object.keys(body)).toEqual(["task_id", "filename", "data_base64"]);
    expect([body.task_id, body.filename]).toEqual(["t-1", "plan.pdf"]);
    expect(Buffer.from(body.data_base64!, "base64").equals(Buffer.from(bytes))).toBe(true);

    expect(await uploadTaskAttachment("t-1", new File([new Uint8Array(MAX_ATTACHMENT_BYTES + 1)], "big.bin"))).toBe("too_large");
    expect(service.seen).toHaveLength(1);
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
    expect(service.seen.map((s) => `${s.method} ${s.url}`)).toEqual(Array(3).fill("DELETE /task-attachments/att%201%2F%C3%A4"));
  });

  it("downloads the bytes with a plain GET that carries only the bearer token", async () => {
    const pdf = Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x80]);
    service.answer("GET /task-attachments/att%201%2F%C3%A4", { status: 200, body: pdf, type: "application/pdf" });
    expect(Buffer.from((await downloadTaskAttachment("att 1/ä"))!).equals(pdf)).toBe(true);
    expect(service.seen).toEqual([
      { method: "GET", url: "/task-attachments/att%201%2F%C3%A4", authorization: "Bearer tok-1", contentType: undefined, body: "" },
    ]);
  });

  it("refreshes an expired token once and retries the download with the new one", async () => {
    service.answer("GET /task-attachments/a", { status: 401, body: "" }, { status: 200, body: Buffer.from("data") });
    service.answer("POST /refresh", json({ ok: true, token: "tok-2" }));
    expect(Buffer.from((await downloadTaskAttachment("a"))!).toString()).toBe("data");
    expect(service.seen.map((s) => [s.method, s.url, s.authorization])).toEqual([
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
    expect(service.seen).toHaveLength(requests);
  });

  it("answers null for a failed download, without a token and without a connection", async () => {
    service.answer("GET /task-attachments/gone", { status: 404, body: "" });
    expect(await downloadTaskAttachment("gone")).toBeNull();

    setCloudAccountApiForTests(clientOf(service, null));
    expect(await downloadTaskAttachment("a")).toBeNull();
    expect(service.seen).toHaveLength(1);

    const closed = new AccountService();
    await closed.start();
    await closed.stop();
    setCloudAccountApiForTests(clientOf(closed, "tok-1"));
    expect(await downloadTaskAttachment("a")).toBeNull();
    expect(await deleteTaskAttachment("a")).toBe(false);
    await expect(listTaskAttachments("t-1")).rejects.toThrow();
    await expect(uploadTaskAttachment("t-1", new File(["x"], "x.txt"))).rejects.toThrow();
  });
});

describe("task attachments without the test's service", () => {
  it("reach the cloud client, which is not there yet", async () => {
    await expect(listTaskAttachments("t-1")).rejects.toThrow("not implemented: accountApiFetch");
    expect(await downloadTaskAttachment("a")).toBeNull();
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
