/**
 * The local-model installer against a small NDJSON server on 127.0.0.1 (never a real model
 * download), every request through `dariv-hostd`'s fetch, its settings in the host's database.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getSetting } from "../../core/settings/settings";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { closedPort, ndjson, startOllamaPeer, type OllamaPeer } from "../../testing/ollamaPeer";
import {
  activateOllama,
  cancelOllamaInstall,
  checkOllamaInstalled,
  getOllamaInstallState,
  probeOllama,
  resetOllamaInstall,
  startOllamaInstall,
  subscribeOllamaInstall,
  type OllamaInstallState,
} from "./ollamaInstall";

const hostd = hostdPath();
const host = useDbPeer(hostd ? migratedHostd : null);
let peer: OllamaPeer;

beforeEach(async () => {
  peer = await startOllamaPeer();
});
afterEach(async () => {
  cancelOllamaInstall();
  resetOllamaInstall();
  await peer.stop();
});

const MODEL = "llama3.2:3b";
const SETTING_KEYS = ["ollama_server_url", "ollama_model", "ai_provider", "ai_enabled"];
const settings = async () => Object.fromEntries(await Promise.all(SETTING_KEYS.map(async (k) => [k, await getSetting(k)] as const)));
/** The settings keys the host was asked to write since `from`, in order. */
const writtenKeys = (from: number): string[] =>
  host().bridge.calls.slice(from).flatMap((c) => {
    const text = JSON.stringify(c.args);
    if (!text.includes("INSERT INTO settings")) return [];
    const key = SETTING_KEYS.find((k) => text.includes(`"${k}"`));
    return key ? [key] : [];
  });
/** Every state the job passes through while `act` runs. */
async function statesDuring(act: () => Promise<unknown>): Promise<OllamaInstallState[]> {
  const seen: OllamaInstallState[] = [];
  const off = subscribeOllamaInstall((s) => seen.push(s));
  try {
    await act();
  } finally {
    off();
  }
  return seen;
}

describe.skipIf(!hostd)("the installer through dariv-hostd", () => {
  it.each<{ name: string; tags: { status: number; models: string[] }; closed?: boolean; expected: unknown }>([
    { name: "a 404 on the tag list", tags: { status: 404, models: [] }, expected: { kind: "error", message: "HTTP 404" } },
    { name: "a closed port", tags: { status: 200, models: [] }, closed: true, expected: { kind: "not-running" } },
    { name: "a running server", tags: { status: 200, models: ["a:1", "b:2"] }, expected: { kind: "running", installedModels: ["a:1", "b:2"] } },
  ])("probes $name", async ({ tags, closed, expected }) => {
    peer.tags = tags;
    const base = closed ? `http://127.0.0.1:${await closedPort()}` : `${peer.origin}//`;
    await expect(probeOllama(base)).resolves.toEqual(expected);
  });

  it("activates a model the server has without pulling, writing the four settings in order", async () => {
    peer.tags = { status: 200, models: [MODEL] };
    const from = host().bridge.calls.length;
    const seen = await statesDuring(() => startOllamaInstall(MODEL, `${peer.origin}/`));
    expect(seen.map((s) => s.kind)).toEqual(["idle", "probing", "ready"]);
    expect(peer.pulls).toEqual([]);
    expect(writtenKeys(from)).toEqual(SETTING_KEYS);
    expect(await settings()).toEqual({ ollama_server_url: peer.origin, ollama_model: MODEL, ai_provider: "ollama", ai_enabled: "true" });
  });

  it("shows 90 % over layers of 0.9, 0.1 and 0.5 until success, skipping what is not JSON", async () => {
    const success = JSON.stringify({ status: "success" });
    const lines = ndjson(
      { status: "pulling manifest" },
      { status: "pulling aaa", completed: 90, total: 100 },
      { status: "pulling bbb", completed: 1, total: 10 },
      { status: "pulling ccc", completed: 0, total: 0 },
    );
    // A line cut between pieces, a multi-byte letter cut too, a line of noise, an empty line, and
    // a last line without a line feed.
    const bytes = Buffer.from(ndjson({ status: "verifying ö", completed: 5, total: 10 }));
    const cut = bytes.indexOf(0xc3) + 1;
    peer.pull = { pieces: [lines, bytes.subarray(0, cut), bytes.subarray(cut), "not json\n\n", success] };
    const seen = await statesDuring(() => startOllamaInstall(MODEL, peer.origin));
    expect(peer.pulls).toEqual([{ name: MODEL, stream: true }]);
    const downloads = seen.flatMap((s) => (s.kind === "downloading" ? [[Math.round(s.fraction * 100), s.status]] : []));
    expect(downloads).toEqual([
      [0, "starting download"],
      [0, "pulling manifest"],
      [90, "pulling aaa"],
      [90, "pulling bbb"],
      [90, "pulling ccc"],
      [90, "verifying ö"],
      [100, "success"],
    ]);
    expect(seen.at(-1)).toMatchObject({ kind: "ready", model: MODEL });
    expect(await settings()).toMatchObject({ ai_provider: "ollama", ollama_model: MODEL });
  });

  it.each<{ name: string; status?: number; pieces: string[]; message: string }>([
    { name: "an error line", pieces: [ndjson({ status: "pulling" }, { error: "pull model manifest: file does not exist" })], message: "pull model manifest: file does not exist" },
    { name: "a stream without success", pieces: [ndjson({ status: "pulling", completed: 1, total: 2 })], message: "Ollama pull ended without a success event" },
    { name: "a failed status", status: 500, pieces: ["{}"], message: "Ollama pull failed: HTTP 500" },
  ])("fails on $name and writes no setting", async ({ status, pieces, message }) => {
    peer.pull = { ...(status ? { status } : {}), pieces };
    await startOllamaInstall(MODEL, peer.origin);
    expect(getOllamaInstallState()).toEqual({ kind: "error", message });
    expect(await settings()).toMatchObject({ ollama_server_url: null, ollama_model: null, ai_provider: null });
  });

  it("ignores a second start while downloading; a cancel returns to idle and stays there", async () => {
    peer.pull = { pieces: [ndjson({ status: "pulling aaa", completed: 1, total: 4 }), ndjson({ status: "success" })], holdAfter: 1 };
    const seen: OllamaInstallState[] = [];
    const off = subscribeOllamaInstall((s) => seen.push(s));
    const run = startOllamaInstall(MODEL, peer.origin);
    await expect.poll(() => getOllamaInstallState(), { timeout: 15_000 }).toMatchObject({ kind: "downloading", status: "pulling aaa" });
    const before = seen.length;
    await startOllamaInstall(MODEL, peer.origin);
    expect(seen.length).toBe(before);
    expect(peer.tagRequests).toBe(1);
    cancelOllamaInstall();
    expect(getOllamaInstallState()).toEqual({ kind: "idle" });
    await peer.pullAborted;
    peer.release();
    await run;
    off();
    expect(getOllamaInstallState()).toEqual({ kind: "idle" });
    expect(seen.at(-1)).toEqual({ kind: "idle" });
    expect(await getSetting("ai_provider")).toBeNull();
  });

  it("marks an idle job ready when the server has the model, and does nothing otherwise", async () => {
    peer.tags = { status: 200, models: ["other:1"] };
    await checkOllamaInstalled(MODEL, peer.origin);
    expect(getOllamaInstallState()).toEqual({ kind: "idle" });
    peer.tags = { status: 200, models: [MODEL] };
    await checkOllamaInstalled(MODEL, peer.origin);
    expect(getOllamaInstallState()).toMatchObject({ kind: "ready", model: MODEL });
    expect(await getSetting("ai_provider")).toBeNull();
  });
});

describe("the server address", () => {
  it.each([
    ["http://192.168.1.20:11434", false],
    ["ftp://localhost:11434", false],
    ["not an address", false],
    ["https://models.example.com/", true],
    ["http://localhost:11434", true],
    ["http://127.0.0.1:11434/", true],
    ["http://[::1]:11434", true],
  ])("%s may be used: %s", async (url, allowed) => {
    const attempt = activateOllama("m", url);
    if (allowed) await expect(attempt).resolves.toBeUndefined();
    else await expect(attempt).rejects.toThrow();
  });
});
