#!/usr/bin/env node
// A real local model server for tests: llama.cpp (npm node-llama-cpp) running a tiny model that
// this script writes itself, serving OpenAI-compatible chat completions on 127.0.0.1 under "/v1"
// and "/api/ai/openai/v1". Nothing is downloaded: the model is one llama block over a byte
// vocabulary with random F32 weights from a fixed seed, so its text is nonsense, but token limits,
// usage counts and JSON-schema grammars are the engine's own.
//
// usage: node local_model_server.mjs '{"predictCap": 64}' (the option is optional)
// Prints {"port": N} when it listens (or {"unavailable": reason} when the engine cannot load, then
// exits 0), and stops when its standard input closes.
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");

// ---- The model file

const N_EMBD = 64;
const N_HEAD = 4;
const N_FF = 128;
const N_CTX_TRAIN = 32768;
const SPECIAL = ["<unk>", "<s>", "</s>"];
const N_VOCAB = SPECIAL.length + 256;
const ALIGNMENT = 32;

const GGUF = { UINT32: 4, INT32: 5, FLOAT32: 6, BOOL: 7, STRING: 8, ARRAY: 9 };
const TOKEN_TYPE = { UNKNOWN: 2, CONTROL: 3, BYTE: 6 };

/** mulberry32: the same weights on every run. */
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Writer {
  parts = [];
  size = 0;
  push(buf) {
    this.parts.push(buf);
    this.size += buf.length;
  }
  u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v);
    this.push(b);
  }
  i32(v) {
    const b = Buffer.alloc(4);
    b.writeInt32LE(v);
    this.push(b);
  }
  u64(v) {
    const b = Buffer.alloc(8);
    b.writeBigUInt64LE(BigInt(v));
    this.push(b);
  }
  f32(v) {
    const b = Buffer.alloc(4);
    b.writeFloatLE(v);
    this.push(b);
  }
  str(s) {
    const b = Buffer.from(s, "utf8");
    this.u64(b.length);
    this.push(b);
  }
  pad() {
    const rest = this.size % ALIGNMENT;
    if (rest) this.push(Buffer.alloc(ALIGNMENT - rest));
  }
}

function writeModel(file) {
  const random = seeded(20260101);
  const tokens = [...SPECIAL, ...Array.from({ length: 256 }, (_, i) => `<0x${i.toString(16).toUpperCase().padStart(2, "0")}>`)];
  const types = [TOKEN_TYPE.UNKNOWN, TOKEN_TYPE.CONTROL, TOKEN_TYPE.CONTROL, ...Array(256).fill(TOKEN_TYPE.BYTE)];
  const metadata = [
    ["general.architecture", GGUF.STRING, "llama"],
    ["general.name", GGUF.STRING, "dariv-test-tiny"],
    ["general.alignment", GGUF.UINT32, ALIGNMENT],
    ["llama.context_length", GGUF.UINT32, N_CTX_TRAIN],
    ["llama.embedding_length", GGUF.UINT32, N_EMBD],
    ["llama.block_count", GGUF.UINT32, 1],
    ["llama.feed_forward_length", GGUF.UINT32, N_FF],
    ["llama.attention.head_count", GGUF.UINT32, N_HEAD],
    ["llama.attention.head_count_kv", GGUF.UINT32, N_HEAD],
    ["llama.attention.layer_norm_rms_epsilon", GGUF.FLOAT32, 1e-5],
    ["llama.rope.dimension_count", GGUF.UINT32, N_EMBD / N_HEAD],
    ["llama.vocab_size", GGUF.UINT32, N_VOCAB],
    ["tokenizer.ggml.model", GGUF.STRING, "llama"],
    ["tokenizer.ggml.tokens", GGUF.ARRAY, [GGUF.STRING, tokens]],
    ["tokenizer.ggml.scores", GGUF.ARRAY, [GGUF.FLOAT32, tokens.map(() => 0)]],
    ["tokenizer.ggml.token_type", GGUF.ARRAY, [GGUF.INT32, types]],
    ["tokenizer.ggml.unknown_token_id", GGUF.UINT32, 0],
    ["tokenizer.ggml.bos_token_id", GGUF.UINT32, 1],
    ["tokenizer.ggml.eos_token_id", GGUF.UINT32, 2],
    ["tokenizer.ggml.add_bos_token", GGUF.BOOL, true],
  ];
  // [name, ggml dims (fastest first), fill]
  const noise = (scale) => () => (random() * 2 - 1) * scale;
  const ones = () => 1;
  const tensors = [
    ["token_embd.weight", [N_EMBD, N_VOCAB], noise(0.5)],
    ["output_norm.weight", [N_EMBD], ones],
    ["output.weight", [N_EMBD, N_VOCAB], noise(0.5)],
    ["blk.0.attn_norm.weight", [N_EMBD], ones],
    ["blk.0.attn_q.weight", [N_EMBD, N_EMBD], noise(0.2)],
    ["blk.0.attn_k.weight", [N_EMBD, N_EMBD], noise(0.2)],
    ["blk.0.attn_v.weight", [N_EMBD, N_EMBD], noise(0.2)],
    ["blk.0.attn_output.weight", [N_EMBD, N_EMBD], noise(0.2)],
    ["blk.0.ffn_norm.weight", [N_EMBD], ones],
    ["blk.0.ffn_gate.weight", [N_EMBD, N_FF], noise(0.2)],
    ["blk.0.ffn_up.weight", [N_EMBD, N_FF], noise(0.2)],
    ["blk.0.ffn_down.weight", [N_FF, N_EMBD], noise(0.2)],
  ];

  const w = new Writer();
  w.push(Buffer.from("GGUF", "ascii"));
  w.u32(3);
  w.u64(tensors.length);
  w.u64(metadata.length);
  for (const [key, type, value] of metadata) {
    w.str(key);
    w.u32(type);
    writeValue(w, type, value);
  }
  const datas = tensors.map(([, dims, fill], index) => {
    const count = dims.reduce((a, b) => a * b, 1);
    const data = Buffer.alloc(count * 4);
    for (let i = 0; i < count; i++) data.writeFloatLE(fill(i), i * 4);
    if (tensors[index][0] === "output.weight") {
      // The special tokens' output rows are zero, so a greedy pick over random logits stops only
      // where a grammar or the token limit says.
      for (const id of [0, 1, 2]) data.fill(0, id * N_EMBD * 4, (id + 1) * N_EMBD * 4);
    }
    return data;
  });
  let offset = 0;
  for (const [i, [name, dims]] of tensors.entries()) {
    w.str(name);
    w.u32(dims.length);
    for (const d of dims) w.u64(d);
    w.u32(0); // F32
    w.u64(offset);
    offset += datas[i].length;
    offset = Math.ceil(offset / ALIGNMENT) * ALIGNMENT;
  }
  w.pad();
  for (const data of datas) {
    w.push(data);
    w.pad();
  }
  fs.writeFileSync(file, Buffer.concat(w.parts));
}

function writeValue(w, type, value) {
  switch (type) {
    case GGUF.UINT32:
      return w.u32(value);
    case GGUF.INT32:
      return w.i32(value);
    case GGUF.FLOAT32:
      return w.f32(value);
    case GGUF.BOOL:
      return w.push(Buffer.from([value ? 1 : 0]));
    case GGUF.STRING:
      return w.str(value);
    case GGUF.ARRAY: {
      const [inner, items] = value;
      w.u32(inner);
      w.u64(items.length);
      for (const item of items) writeValue(w, inner, item);
      return undefined;
    }
    default:
      throw new Error(`no writer for GGUF type ${type}`);
  }
}

// ---- The engine

async function loadEngine(modelFile) {
  // The package is the web tests' dependency: it is installed under web/.
  const entry = createRequire(import.meta.url).resolve("node-llama-cpp", { paths: [WEB] });
  const { getLlama, LlamaCompletion } = await import(pathToFileURL(entry).href);
  const llama = await getLlama({ gpu: false, build: "never", skipDownload: true, logLevel: "error", progressLogs: false });
  const model = await llama.loadModel({ modelPath: modelFile, gpuLayers: 0 });
  const context = await model.createContext({ contextSize: 16384, threads: 2 });
  const sequence = context.getSequence();
  const completion = new LlamaCompletion({ contextSequence: sequence });
  return { llama, model, sequence, completion };
}

function promptText(messages) {
  const lines = (Array.isArray(messages) ? messages : []).map((m) => `${String(m?.role ?? "user")}: ${String(m?.content ?? "")}`);
  return `${lines.join("\n")}\nassistant:`;
}

// ---- The server

function reply(res, status, body) {
  res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
}

async function main() {
  // Like a server's own prediction limit: a cap below the request's limit ends the answer as a
  // cut one, so cases that only need an answer do not wait for a long one.
  const options = JSON.parse(process.argv[2] || "{}");
  const predictCap = Number.isInteger(options.predictCap) && options.predictCap > 0 ? options.predictCap : Infinity;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-llm-"));
  const modelFile = path.join(dir, "tiny.gguf");
  const cleanUp = () => fs.rmSync(dir, { recursive: true, force: true });
  let engine;
  try {
    writeModel(modelFile);
    engine = await loadEngine(modelFile);
  } catch (e) {
    cleanUp();
    const reason = e instanceof Error ? e.message : String(e);
    // The package itself missing is a broken install, not an engine that cannot run here.
    if (/Cannot find (package|module) 'node-llama-cpp'/.test(reason)) throw e;
    process.stdout.write(`${JSON.stringify({ unavailable: reason })}\n`);
    return;
  }
  const { model, sequence, completion, llama } = engine;
  // One generation at a time: the context has a single sequence.
  let queue = Promise.resolve();

  async function answer(body) {
    const prompt = promptText(body.messages);
    const maxTokens = Number(body.max_completion_tokens ?? body.max_tokens ?? 256);
    const format = body.response_format;
    const grammar =
      format?.type === "json_schema" && format.json_schema?.schema ? await llama.createGrammarForJsonSchema(format.json_schema.schema) : undefined;
    await sequence.clearHistory();
    const meter = sequence.tokenMeter.getState();
    const result = await completion.generateCompletionWithMeta(prompt, {
      maxTokens: Math.min(maxTokens, predictCap),
      temperature: 0,
      grammar,
    });
    const generated = sequence.tokenMeter.diff(meter).usedOutputTokens;
    // What was fed: the beginning-of-text token and the prompt.
    const promptTokens = model.tokenize(prompt).length + 1;
    return {
      id: `chatcmpl-local-${Date.now()}`,
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model: String(body.model ?? "tiny"),
      choices: [
        {
          index: 0,
          message: { role: "assistant", content: result.response },
          finish_reason: result.metadata.stopReason === "maxTokens" ? "length" : "stop",
        },
      ],
      usage: { prompt_tokens: promptTokens, completion_tokens: generated, total_tokens: promptTokens + generated },
    };
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const route = (req.url ?? "").split("?")[0];
      if (req.method !== "POST" || !["/v1/chat/completions", "/api/ai/openai/v1/chat/completions"].includes(route)) {
        reply(res, 404, { error: { message: `no route ${req.method} ${route}`, type: "not_found" } });
        return;
      }
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        reply(res, 400, { error: { message: "the body is not JSON", type: "invalid_request_error" } });
        return;
      }
      queue = queue
        .then(() => answer(body))
        .then(
          (out) => reply(res, 200, out),
          (e) => reply(res, 500, { error: { message: e instanceof Error ? e.message : String(e), type: "server_error" } }),
        );
    });
  });
  server.listen(0, "127.0.0.1", () => {
    process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  });
  process.stdin.resume();
  process.stdin.on("end", () => {
    server.close();
    void llama.dispose().finally(() => {
      cleanUp();
      process.exit(0);
    });
  });
}

await main();
