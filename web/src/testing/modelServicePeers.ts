/**
 * The hosted language-model services as one HTTP peer on 127.0.0.1, for tests: it speaks the three
 * wire formats (OpenAI-compatible chat completions under any base, Anthropic's `/v1/messages`,
 * Google's `v1beta/models/{model}:generateContent`), records every request with its headers and
 * body, and answers from a script: a text, a cut answer ("length"), usage counts, or a failure
 * status with the service's error body. Unscripted requests get the text "ok".
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach } from "vitest";

export type WireFormat = "openai" | "anthropic" | "google";

export interface RecordedModelRequest {
  format: WireFormat;
  method: string;
  path: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: Record<string, unknown>;
}

export interface ModelReply {
  /** 200 when not given. */
  status?: number;
  text?: string;
  /** The chat answer's `finish_reason` ("stop" when not given). */
  finishReason?: string;
  /** Chat usage counts; null leaves the record out. */
  usage?: { prompt_tokens: number; completion_tokens: number } | null;
  /** The error text of a failure answer. */
  errorMessage?: string;
  /** Anthropic's content blocks as given, in place of one text block. */
  contentBlocks?: unknown[];
  /** Google's whole answer as given. */
  googleAnswer?: unknown;
}

export interface ModelServicePeer {
  /** "http://127.0.0.1:<port>". */
  origin: string;
  requests: RecordedModelRequest[];
  /** Queues replies for the next requests, in order. */
  answer(...replies: ModelReply[]): void;
  reset(): void;
  stop(): Promise<void>;
}

function formatOf(path: string): WireFormat | null {
  if (path.endsWith("/chat/completions")) return "openai";
  if (path.endsWith("/v1/messages")) return "anthropic";
  if (/\/v1beta\/models\/[^/]+:generateContent$/.test(path)) return "google";
  return null;
}

function successBody(format: WireFormat, reply: ModelReply, model: unknown): unknown {
  const text = reply.text ?? "ok";
  switch (format) {
    case "openai":
      return {
        id: "chatcmpl-peer",
        object: "chat.completion",
        model,
        choices: [{ index: 0, message: { role: "assistant", content: text }, finish_reason: reply.finishReason ?? "stop" }],
        ...(reply.usage === null ? {} : { usage: reply.usage ?? { prompt_tokens: 11, completion_tokens: 3, total_tokens: 14 } }),
      };
    case "anthropic":
      return {
        id: "msg-peer",
        type: "message",
        role: "assistant",
        model,
        content: reply.contentBlocks ?? [{ type: "text", text }],
        stop_reason: "end_turn",
        usage: { input_tokens: 11, output_tokens: 3 },
      };
    case "google":
      return reply.googleAnswer ?? { candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP", index: 0 }] };
  }
}

function errorBody(format: WireFormat, status: number, message: string): unknown {
  if (format === "google") return { error: { code: status, message, status: "FAILED" } };
  return { error: { message, type: "peer_error" } };
}

export async function startModelServicePeer(): Promise<ModelServicePeer> {
  const requests: RecordedModelRequest[] = [];
  let queue: ModelReply[] = [];
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const path = (req.url ?? "").split("?")[0] ?? "";
      const format = formatOf(path);
      if (!format || req.method !== "POST") {
        res.writeHead(404, { "content-type": "application/json" }).end(JSON.stringify({ error: { message: "no such route" } }));
        return;
      }
      let body: Record<string, unknown> = {};
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8")) as Record<string, unknown>;
      } catch {
        // recorded as empty; the case's assertions will show it
      }
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k.toLowerCase(), String(v)]));
      requests.push({ format, method: req.method, path, headers, body });
      const reply = queue.shift() ?? {};
      const status = reply.status ?? 200;
      const answer =
        status === 200 ? successBody(format, reply, body.model) : errorBody(format, status, reply.errorMessage ?? `peer failure ${status}`);
      res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(answer));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    answer: (...replies) => {
      queue.push(...replies);
    },
    reset: () => {
      requests.length = 0;
      queue = [];
    },
    stop: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

/** One peer for the test file, emptied before each test. */
export function useModelServicePeer(): () => ModelServicePeer {
  let peer: ModelServicePeer | undefined;
  beforeAll(async () => {
    peer = await startModelServicePeer();
  });
  beforeEach(() => peer?.reset());
  afterAll(async () => {
    await peer?.stop();
  });
  return () => {
    if (!peer) throw new Error("no model service peer outside a test");
    return peer;
  };
}
