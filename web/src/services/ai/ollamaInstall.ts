/**
 * Gets a local model ready without leaving the app: asks the local model server (Ollama) for its
 * models, has it download the default one when missing, reports the download, and finally makes
 * it the active AI provider. One install per window; panels only watch it.
 */
import { getSetting, setSetting } from "../../core/settings/settings";
import { fetch as hostFetch } from "../../host/http";
import { createBackgroundJob, failureText, type JobListener } from "./backgroundJob";
import { DEFAULT_OLLAMA_URL } from "./modelTables";
import { clearProviderClients } from "./registry";

export const DEFAULT_OLLAMA_MODEL = "llama3.2:3b";
export { DEFAULT_OLLAMA_URL };
export const OLLAMA_DOWNLOAD_PAGE = "https://ollama.com/download";
const PROBE_CONNECT_TIMEOUT_MS = 2000;

export type OllamaInstallState =
  | { kind: "idle" }
  | { kind: "probing" }
  | { kind: "not-running" }
  | { kind: "downloading"; model: string; fraction: number; status: string; startedAt: number }
  | { kind: "ready"; model: string; finishedAt: number }
  | { kind: "error"; message: string };

export type OllamaProbeResult = { kind: "running"; installedModels: string[] } | { kind: "not-running" } | { kind: "error"; message: string };

export interface OllamaPullProgress {
  status: string;
  fraction: number;
}

// The words of a transport failure (the host passes curl's own text) that mean nobody answers.
const UNREACHABLE_WORDS = [
  "refused",
  "connection",
  "timeout",
  "timed out",
  "network",
  "error sending request",
  "tcp connect",
  "failed to connect",
  "unreachable",
  "no route to host",
  "reset",
];

const baseOf = (serverUrl: string): string => serverUrl.replace(/\/+$/, "");

const LOOPBACK = /^(localhost|127(?:\.\d{1,3}){3}|\[::1\])$/i;

/**
 * The address as it is used, or a failure: mail text goes to this server, so it must be https,
 * or plain http to this machine only.
 */
export function checkServerUrl(serverUrl: string): string {
  const base = baseOf(serverUrl.trim());
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw new Error(`Not a server address: ${serverUrl}`);
  }
  if (url.protocol === "https:") return base;
  if (url.protocol === "http:" && LOOPBACK.test(url.hostname)) return base;
  throw new Error(`A local model server is reached with https, or with http on this computer only: ${serverUrl}`);
}

/** Never fails: an unreachable server is "not-running", anything else an error with its text. */
export async function probeOllama(serverUrl: string = DEFAULT_OLLAMA_URL, signal?: AbortSignal): Promise<OllamaProbeResult> {
  try {
    const response = await hostFetch(`${baseOf(serverUrl)}/api/tags`, {
      connectTimeout: PROBE_CONNECT_TIMEOUT_MS,
      ...(signal ? { signal } : {}),
    });
    if (!response.ok) return { kind: "error", message: `HTTP ${response.status}` };
    const body = (await response.json()) as { models?: Array<{ name?: unknown }> } | null;
    const models = Array.isArray(body?.models) ? body.models : [];
    return { kind: "running", installedModels: models.flatMap((m) => (typeof m?.name === "string" ? [m.name] : [])) };
  } catch (e) {
    const text = failureText(e);
    const lower = text.toLowerCase();
    if (UNREACHABLE_WORDS.some((w) => lower.includes(w))) return { kind: "not-running" };
    return { kind: "error", message: text };
  }
}

/** Completes when the server reported success; the fraction never moves backwards. */
export async function pullOllamaModel(
  model: string,
  onProgress: (progress: OllamaPullProgress) => void,
  serverUrl: string = DEFAULT_OLLAMA_URL,
  signal?: AbortSignal,
): Promise<void> {
  const response = await hostFetch(`${baseOf(serverUrl)}/api/pull`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ name: model, stream: true }),
    ...(signal ? { signal } : {}),
  });
  if (!response.ok) throw new Error(`Ollama pull failed: HTTP ${response.status}`);
  if (!response.body) throw new Error("Ollama pull returned no body");
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let best = 0;
  let succeeded = false;
  const take = (raw: string) => {
    const line = raw.trim();
    if (line === "") return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof parsed !== "object" || parsed === null) return;
    const event = parsed as { error?: unknown; status?: unknown; completed?: unknown; total?: unknown };
    if (event.error !== undefined && event.error !== null) throw new Error(String(event.error));
    if (typeof event.completed === "number" && typeof event.total === "number" && event.total > 0) {
      best = Math.max(best, Math.min(1, event.completed / event.total));
    }
    if (event.status === "success") {
      succeeded = true;
      best = 1;
    }
    onProgress({ status: typeof event.status === "string" ? event.status : "downloading", fraction: best });
  };
  let buffer = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let cut = buffer.indexOf("\n");
      while (cut >= 0) {
        take(buffer.slice(0, cut));
        buffer = buffer.slice(cut + 1);
        cut = buffer.indexOf("\n");
      }
    }
    // A server may end its last line without a line feed; that line (often the success) counts.
    take(buffer + decoder.decode());
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // already released or errored: nothing to give back
    }
  }
  if (!succeeded) throw new Error("Ollama pull ended without a success event");
}

/** Makes the local server the active provider; the next AI request builds its client anew. */
export async function activateOllama(model: string, serverUrl: string = DEFAULT_OLLAMA_URL): Promise<void> {
  const base = checkServerUrl(serverUrl);
  await setSetting("ollama_server_url", base);
  await setSetting("ollama_model", model);
  await setSetting("ai_provider", "ollama");
  await setSetting("ai_enabled", "true");
  clearProviderClients();
}

const job = createBackgroundJob<OllamaInstallState>("ollamaInstallJob", { kind: "idle" });
let run: { controller: AbortController } | null = null;

const busy = (s: OllamaInstallState): boolean => s.kind === "probing" || s.kind === "downloading";

export const subscribeOllamaInstall = (listener: JobListener<OllamaInstallState>): (() => void) => job.subscribe(listener);
export const getOllamaInstallState = (): OllamaInstallState => job.get();

/** The server the user set up, else the one on this machine's default port. */
async function serverOf(given: string | undefined): Promise<string> {
  if (given !== undefined) return given;
  try {
    const stored = (await getSetting("ollama_server_url"))?.trim();
    return stored ? stored : DEFAULT_OLLAMA_URL;
  } catch {
    return DEFAULT_OLLAMA_URL;
  }
}

/**
 * Starts an install unless one is under way; answers when that run has ended. Without an address
 * the stored `ollama_server_url` is used, else the default one.
 */
export async function startOllamaInstall(model: string = DEFAULT_OLLAMA_MODEL, serverUrl?: string): Promise<void> {
  if (busy(job.get())) return;
  const mine = { controller: new AbortController() };
  run = mine;
  const current = () => run === mine;
  const { signal } = mine.controller;
  job.set({ kind: "probing" });
  try {
    const base = checkServerUrl(await serverOf(serverUrl));
    if (!current()) return;
    const probe = await probeOllama(base, signal);
    if (!current()) return;
    if (probe.kind === "error") return job.set({ kind: "error", message: probe.message });
    if (probe.kind === "not-running") return job.set({ kind: "not-running" });
    if (!probe.installedModels.includes(model)) {
      job.set({ kind: "downloading", model, fraction: 0, status: "starting download", startedAt: Date.now() });
      await pullOllamaModel(
        model,
        ({ status, fraction }) => {
          const now = job.get();
          if (!current() || now.kind !== "downloading" || now.model !== model) return;
          job.set({ ...now, fraction, status });
        },
        base,
        signal,
      );
    }
    // A cancelled run (the card turned off, another provider chosen) must not take over.
    if (!current()) return;
    await activateOllama(model, base);
    if (!current()) return;
    job.set({ kind: "ready", model, finishedAt: Date.now() });
  } catch (e) {
    if (current()) job.set({ kind: "error", message: failureText(e) });
  } finally {
    if (current()) run = null;
  }
}

/** Marks an idle install ready when the server already has the model; writes nothing, never fails. */
export async function checkOllamaInstalled(model: string, serverUrl?: string): Promise<void> {
  if (job.get().kind !== "idle") return;
  try {
    const probe = await probeOllama(checkServerUrl(await serverOf(serverUrl)));
    if (probe.kind === "running" && probe.installedModels.includes(model) && job.get().kind === "idle") {
      job.set({ kind: "ready", model, finishedAt: Date.now() });
    }
  } catch {
    // only a hint for the card; the state stays as it is
  }
}
export const checkOllamaReady = checkOllamaInstalled;

/** Stops a probe or a download; nothing of that run takes effect afterwards. */
export function cancelOllamaInstall(): void {
  if (!busy(job.get())) return;
  const cancelled = run;
  run = null;
  cancelled?.controller.abort();
  job.set({ kind: "idle" });
}

export function resetOllamaInstall(): void {
  if (busy(job.get())) return;
  job.set({ kind: "idle" });
}
