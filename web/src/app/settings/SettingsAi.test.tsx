/**
 * The AI section on a real (migrated) database, its key tests against the model-service peer:
 * what the stored settings show, what each choice writes, when a key is saved and how it is kept,
 * what a key test says, and the maintenance block's clear.
 */
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDb } from "../../core/db/database";
import { getSecureSetting, getSetting, setSecureSetting, setSetting } from "../../core/settings/settings";
import { CatalogueProvider, renderMessage } from "../../locales";
import { cancelOllamaInstall, getOllamaInstallState, resetOllamaInstall } from "../../services/ai/ollamaInstall";
import { redactKeys } from "../../services/ai/providerKeys";
import { categoryParts } from "../../services/ai/reclassify";
import { clearProviderClients } from "../../services/ai/registry";
import { useAccountStore } from "../../stores/accountStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { seedInbox } from "../../testing/inboxSeed";
import { closedPort, ndjson, startOllamaPeer, type OllamaPeer } from "../../testing/ollamaPeer";
import { useModelServicePeer } from "../../testing/modelServicePeers";
import { elapsedSeconds, LAST_CLEAR_KEY } from "./ClassificationMaintenance";
import { hydrateAiChoice, SettingsAi } from "./SettingsAi";

vi.mock(import("../../core/settings/settings"), { spy: true });
vi.mock(import("../../services/ai/registry"), { spy: true });

useSqliteHost({ migrated: true });
const peer = useModelServicePeer();
const log = captureConsole();
const ACCOUNT = "acc-cat";

beforeEach(() => {
  vi.stubEnv("VITE_OPENAI_API_BASE", `${peer().origin}/v1`);
  useAccountStore.setState({
    accounts: [{ id: ACCOUNT, email: "me@own.se", displayName: null, avatarUrl: null, isActive: true, provider: "imap" }],
    activeAccountId: ACCOUNT,
  });
});
afterEach(() => {
  cancelOllamaInstall();
  resetOllamaInstall();
  cleanup();
  vi.unstubAllEnvs();
  localStorage.clear();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

async function show() {
  render(
    <CatalogueProvider>
      <SettingsAi />
    </CatalogueProvider>,
  );
  // The provider rows can be chosen once the stored settings are read.
  await waitFor(() => expect(radio("claude").disabled).toBe(false));
  vi.mocked(setSetting).mockClear();
  vi.mocked(setSecureSetting).mockClear();
  vi.mocked(clearProviderClients).mockClear();
}
const radio = (id: string) => document.getElementById(`ai-prov-${id}`) as HTMLInputElement;
const card = (title: string) => screen.getByRole("checkbox", { name: title }) as HTMLInputElement;
const BUILTIN = "Built-in Cloud AI (included)";
const OLLAMA = "Ollama (local LLM for writing help)";
const keyField = () => screen.getByLabelText("API key for OpenAI") as HTMLInputElement;
const settingWrites = () => vi.mocked(setSetting).mock.calls.map(([k, v]) => `${k}=${v}`);

describe("what the stored settings show", () => {
  it.each<{ name: string; enabled: string | null; provider: string | null; builtin: boolean; ollama: boolean; selected: string }>([
    { name: "AI off with a keyed provider", enabled: "false", provider: "claude", builtin: false, ollama: false, selected: "none" },
    { name: "no provider stored", enabled: null, provider: null, builtin: true, ollama: false, selected: "none" },
    { name: "an empty provider", enabled: "true", provider: "", builtin: true, ollama: false, selected: "none" },
    { name: "the built-in one", enabled: "true", provider: "builtin", builtin: true, ollama: false, selected: "none" },
    { name: "the local server", enabled: "true", provider: "ollama", builtin: false, ollama: true, selected: "none" },
    { name: "a keyed provider", enabled: "true", provider: "gemini", builtin: false, ollama: false, selected: "gemini" },
    { name: "an unknown provider", enabled: "true", provider: "other", builtin: false, ollama: false, selected: "none" },
  ])("$name", async ({ enabled, provider, builtin, ollama, selected }) => {
    expect(hydrateAiChoice(enabled, provider)).toEqual({ builtin, ollama, selected });
    const db = await getDb();
    await db.execute("DELETE FROM settings WHERE key IN ('ai_enabled', 'ai_provider')");
    if (enabled !== null) await setSetting("ai_enabled", enabled);
    if (provider !== null) await setSetting("ai_provider", provider);
    await show();
    expect(card(BUILTIN).checked).toBe(builtin);
    expect(card(OLLAMA).checked).toBe(ollama);
    expect(radio(selected).checked).toBe(true);
  });

  it("shows the semantic index as not available while embeddings are off", async () => {
    await show();
    expect(screen.queryByText("Active · multilingual-e5-small")).toBeNull();
    expect(screen.getByText(/Not available in this version/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Index messages" })).toBeNull();
  });
});

describe("what each choice writes", () => {
  it("turning the built-in card off writes only ai_enabled, and on again the built-in provider", async () => {
    await setSetting("ai_provider", "builtin");
    await show();
    fireEvent.click(card(BUILTIN));
    await waitFor(() => expect(settingWrites()).toEqual(["ai_enabled=false"]));
    expect(await getSetting("ai_provider")).toBe("builtin");
    await waitFor(() => expect(clearProviderClients).toHaveBeenCalledTimes(1));
    fireEvent.click(card(BUILTIN));
    await waitFor(() => expect(settingWrites()).toEqual(["ai_enabled=false", "ai_provider=builtin", "ai_enabled=true"]));
    await waitFor(() => expect(clearProviderClients).toHaveBeenCalledTimes(2));
  });

  it('"None, use default" writes the built-in provider and switches AI on; a keyed one writes its id', async () => {
    await setSetting("ai_enabled", "false");
    await setSetting("ai_provider", "claude");
    await show();
    fireEvent.click(radio("openai"));
    await waitFor(() => expect(settingWrites()).toEqual(["ai_provider=openai", "ai_enabled=true"]));
    expect(card(BUILTIN).checked).toBe(false);
    fireEvent.click(radio("none"));
    await waitFor(() => expect(settingWrites()).toEqual(["ai_provider=openai", "ai_enabled=true", "ai_provider=builtin", "ai_enabled=true"]));
    expect(card(BUILTIN).checked).toBe(true);
    await waitFor(() => expect(clearProviderClients).toHaveBeenCalledTimes(2));
  });

  it("turning the local-model card off while nothing runs resets the installer and switches AI off", async () => {
    await setSetting("ai_provider", "ollama");
    await setSetting("ollama_server_url", `http://127.0.0.1:${await closedPort()}`);
    await show();
    expect(card(OLLAMA).checked).toBe(true);
    fireEvent.click(card(OLLAMA));
    await waitFor(() => expect(settingWrites()).toEqual(["ai_enabled=false"]));
    expect(getOllamaInstallState()).toEqual({ kind: "idle" });
    expect(screen.getByText("Not downloaded")).toBeTruthy();
    await waitFor(() => expect(clearProviderClients).toHaveBeenCalledTimes(1));
  });
});

describe("the local model", () => {
  let server: OllamaPeer;
  beforeEach(async () => {
    server = await startOllamaPeer();
    await setSetting("ollama_server_url", server.origin);
  });
  afterEach(async () => {
    await server.stop();
  });

  it("shows a stored model that the server lists as active", async () => {
    server.tags = { status: 200, models: ["llama3.2:3b"] };
    await setSetting("ai_provider", "ollama");
    await setSetting("ollama_model", "llama3.2:3b");
    await show();
    expect(card(OLLAMA).checked).toBe(true);
    await screen.findByText("Active · llama3.2:3b");
    expect(server.pulls).toEqual([]);
  });

  // That the cancelled run then writes nothing, however its pull ends, the installer's own tests
  // show through dariv-hostd, whose fetch streams; here the section must cancel it.
  it.each<{ name: string; choose: () => void; writes: string[] }>([
    { name: "another provider", choose: () => fireEvent.click(radio("openai")), writes: ["ai_provider=openai", "ai_enabled=true"] },
    { name: "the built-in card", choose: () => fireEvent.click(card(BUILTIN)), writes: ["ai_provider=builtin", "ai_enabled=true"] },
  ])("stops a download when $name is chosen", async ({ choose, writes }) => {
    server.pull = { pieces: [ndjson({ status: "pulling aaa", completed: 1, total: 2 }), ndjson({ status: "success" })], holdAfter: 1 };
    await show();
    fireEvent.click(card(OLLAMA));
    await waitFor(() => expect(getOllamaInstallState()).toMatchObject({ kind: "downloading", model: "llama3.2:3b" }));
    expect(card(BUILTIN).checked).toBe(false);
    expect(card(OLLAMA).checked).toBe(true);
    choose();
    expect(getOllamaInstallState()).toEqual({ kind: "idle" });
    await waitFor(() => expect(settingWrites()).toEqual(writes));
    expect(card(OLLAMA).checked).toBe(false);
    expect(screen.getByText("Not downloaded")).toBeTruthy();
  });
});

describe("the user's own key", () => {
  beforeEach(async () => {
    await setSetting("ai_provider", "openai");
  });

  it("is saved once when the field is left twice with one value, trimmed and encrypted; a blank never", async () => {
    await show();
    fireEvent.change(keyField(), { target: { value: "   " } });
    fireEvent.blur(keyField());
    fireEvent.change(keyField(), { target: { value: "  sk-abcdefghij  " } });
    fireEvent.blur(keyField());
    fireEvent.blur(keyField());
    await waitFor(() => expect(clearProviderClients).toHaveBeenCalledTimes(1));
    expect(vi.mocked(setSecureSetting).mock.calls).toEqual([["openai_api_key", "sk-abcdefghij"]]);
    const raw = await (await getDb()).select<{ value: string }>("SELECT value FROM settings WHERE key = 'openai_api_key'");
    expect(raw[0]?.value).toBeTruthy();
    expect(raw[0]?.value).not.toContain("sk-abcdefghij");
    expect(await getSecureSetting("openai_api_key")).toBe("sk-abcdefghij");
  });

  it.each<{ name: string; reply?: { status: number; errorMessage: string }; offline?: boolean; shown: string; ok: boolean }>([
    { name: "an accepted key", shown: "Connection OK", ok: true },
    { name: "a refused key", reply: { status: 401, errorMessage: "Incorrect API key provided: sk-abcdefghij" }, shown: "Key rejected", ok: false },
    { name: "no answer at all", offline: true, shown: "Connection error.", ok: false },
  ])("tests $name with the provider's default model", async ({ reply, offline, shown, ok }) => {
    await setSetting("openai_model", "gpt-4.1");
    if (offline) vi.stubEnv("VITE_OPENAI_API_BASE", `http://127.0.0.1:${await closedPort()}/v1`);
    if (reply) peer().answer(reply);
    await show();
    fireEvent.change(keyField(), { target: { value: "sk-abcdefghij" } });
    fireEvent.click(screen.getByRole("button", { name: "Test" }));
    const result = await screen.findByText(shown);
    expect(result.closest(".v2-ai-test-result")?.className).toContain(ok ? "is-ok" : "is-error");
    if (!offline) expect(peer().requests.map((r) => r.body.model)).toEqual(["gpt-4o-mini"]);
    expect(peer().requests.every((r) => r.headers.authorization === "Bearer sk-abcdefghij")).toBe(true);
    // Tested or not, the key stays saved.
    expect(await getSecureSetting("openai_api_key")).toBe("sk-abcdefghij");
    // Editing the key hides the result line.
    fireEvent.change(keyField(), { target: { value: "sk-abcdefghijk" } });
    expect(screen.queryByText(shown)).toBeNull();
  });

  it("tests nothing with a blank key", async () => {
    await show();
    fireEvent.change(keyField(), { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Test" }) as HTMLButtonElement).disabled).toBe(true);
    expect(peer().requests).toEqual([]);
  });

  it.each([
    ["Incorrect API key provided: sk-proj-abc123XYZ_789.", "Incorrect API key provided: [key]."],
    ["API key not valid. key=AIzaSyA1b2C3d4E5f6G7h8", "API key not valid. key=[key]"],
    ["bad token ghp_0123456789abcdefABCDEF and github_pat_11ABCDEFG0123456789_xyz", "bad token [key] and [key]"],
    ["sk- alone, or a task-list, stays", "sk- alone, or a task-list, stays"],
  ])("blanks key-shaped strings out of %j", (text, redacted) => {
    expect(redactKeys(text)).toBe(redacted);
  });

  it("logs a failed save without the key", async () => {
    await show();
    vi.mocked(setSecureSetting).mockRejectedValueOnce(new Error("could not store sk-abcdefghij"));
    fireEvent.change(keyField(), { target: { value: "sk-abcdefghij" } });
    fireEvent.blur(keyField());
    await waitFor(() => expect(log.lines.some((l) => l.startsWith("[SettingsAi] failed to save openai key:"))).toBe(true));
    expect(log.lines.join("\n")).not.toContain("sk-abcdefghij");
  });
});

describe("the maintenance block", () => {
  it('"Remove classification" asks, clears categories and cache, notes the time and tells the lists once', async () => {
    await seedInbox([
      { id: "t1", category: { category: "Updates", manual: false } },
      { id: "t2", category: { category: "Social", manual: true } },
    ]);
    await (await getDb()).execute("INSERT INTO ai_cache (id, account_id, thread_id, type, content) VALUES ('c1', $1, 't1', 'summary', 'x')", [ACCOUNT]);
    await show();
    const changed = vi.fn();
    window.addEventListener("dariv-categories-changed", changed);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    const before = Date.now();
    fireEvent.click(screen.getByRole("button", { name: "Remove classification" }));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(changed).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Remove classification" }));
    await screen.findByText(/^Classification removed, cleared 2 category assignments and 1 cached AI responses\./);
    window.removeEventListener("dariv-categories-changed", changed);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(Number(localStorage.getItem(LAST_CLEAR_KEY))).toBeGreaterThanOrEqual(before);
    const left = await (await getDb()).select<{ n: number }>("SELECT COUNT(*) AS n FROM thread_categories WHERE account_id = $1", [ACCOUNT]);
    expect(Number(left[0]?.n)).toBe(0);
  });

  it("runs a reclassification from its button and shows the result line", async () => {
    await setSetting("classification_mode", "local-only");
    await seedInbox([{ id: "t1", messages: [{ id: "m1", from: "noreply@service.example", date: 1_700_000_000_000, subject: "Receipt" }] }]);
    await show();
    expect((screen.getByRole("radio", { name: /Local only/ }) as HTMLInputElement).checked).toBe(true);
    const syncs = vi.fn();
    window.addEventListener("dariv-sync-done", syncs);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Reclassify Inbox/ }));
    });
    await screen.findByText(/^Done, 1 threads classified in \d+\.\ds\. Updates: 1\.$/);
    window.removeEventListener("dariv-sync-done", syncs);
    expect(syncs).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: /Advanced/ }));
    expect((screen.getByRole("button", { name: /Test AI-only/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: /Test AI-only/ }).title).toBe("Not available in Local only mode.");
  });

  it("writes a finished run's figures: 12 threads in 3456 ms, no model moves", () => {
    const line = renderMessage("csNnAf", {
      0: 12,
      llmSuffix: "",
      elapsedSec: elapsedSeconds(3456),
      partsStr: categoryParts({ Social: 2, Primary: 7, Updates: 3, Promotions: 0 }),
    });
    expect(line).toBe("Done, 12 threads classified in 3.5s. Primary: 7, Updates: 3, Social: 2.");
  });
});
