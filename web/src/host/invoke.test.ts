import { describe, expect, it } from "vitest";
import {
  BRIDGE_UNAVAILABLE,
  clearBridgeForTests,
  hasHostBridge,
  invoke,
  invokePlugin,
  setBridgeForTests,
} from "./index";
import { FakeBridge } from "./fakeBridge";

function withFake(): FakeBridge {
  const fake = new FakeBridge();
  setBridgeForTests(fake);
  return fake;
}

describe("invoke", () => {
  it("sends the arguments as JSON text and resolves with the host's result", async () => {
    const fake = withFake().handle("imap_fetch", () => ({ uids: [1, 2], more: false }));
    const args = { accountId: "a1", folder: "INBOX", range: [1, 50], nested: { flag: true, none: null } };

    await expect(invoke("imap_fetch", args)).resolves.toEqual({ uids: [1, 2], more: false });

    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]?.name).toBe("imap_fetch");
    expect(fake.calls[0]?.argsJson).toBe(JSON.stringify(args));
  });

  it("sends an empty object when called without arguments", async () => {
    const fake = withFake();
    await invoke("close_splashscreen");
    expect(fake.calls[0]?.argsJson).toBe("{}");
  });

  it("passes results that are not objects through as they are", async () => {
    const results: unknown[] = [null, 0, "", "text", false, [1, "two"]];
    const fake = withFake();
    for (const [i, result] of results.entries()) fake.handle(`cmd${i}`, () => result);
    for (const [i, result] of results.entries()) {
      await expect(invoke(`cmd${i}`)).resolves.toEqual(result);
    }
  });

  it.each([
    ["a plain error", "authentication failed"],
    ["a time-out", "IMAP command timed out after 30 s"],
    ["an empty text", ""],
    ["text with quotes, new lines and non-ASCII", 'bad "folder"\nPapierkorb – ünlösbar'],
    ["text that looks like an Error's string form", "Error: database is locked"],
  ])("rejects with the host's error text unchanged: %s", async (_label, text) => {
    withFake().handle("cmd", () => Promise.reject(text));
    const error: unknown = await invoke("cmd").catch((e: unknown) => e);
    expect(error).toBe(text);
    expect(typeof error).toBe("string");
  });

  it("lets callers find words in the rejection with String()", async () => {
    withFake().handle("smtp_send", () => Promise.reject("connection timed out"));
    const error: unknown = await invoke("smtp_send").catch((e: unknown) => e);
    expect(String(error).includes("timed out")).toBe(true);
  });

  it.each([
    ["an Error from the transport", new Error("channel closed"), "channel closed"],
    ["a number", 42, "42"],
    ["undefined", undefined, "undefined"],
  ])("flattens a rejection that is not a string to text: %s", async (_label, value, expected) => {
    withFake().handle("cmd", () => Promise.reject(value));
    await expect(invoke("cmd")).rejects.toBe(expected);
  });

  it("turns a bridge that throws synchronously into a rejection", async () => {
    const throwing = {
      invoke: () => {
        throw new Error("bridge torn down");
      },
      onEvent: () => undefined,
    };
    setBridgeForTests(throwing);
    const pending = invoke("cmd");
    expect(pending).toBeInstanceOf(Promise);
    await expect(pending).rejects.toBe("bridge torn down");
  });

  it("rejects arguments that cannot be serialised without reaching the host", async () => {
    const fake = withFake();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;

    await expect(invoke("cmd", cyclic)).rejects.toEqual(expect.any(String));
    await expect(invoke("cmd", { size: 1n })).rejects.toEqual(expect.any(String));
    expect(fake.calls).toHaveLength(0);
  });
});

describe("without a host bridge", () => {
  it.each([
    ["invoke", () => invoke("log_frontend_event", { level: "info", message: "x" })],
    ["invokePlugin", () => invokePlugin("sql", "select", { query: "SELECT 1" })],
  ])("%s rejects with the unavailable text", async (_label, call) => {
    setBridgeForTests(undefined);
    expect(hasHostBridge()).toBe(false);
    const error: unknown = await call().catch((e: unknown) => e);
    expect(error).toBe("host bridge unavailable");
    expect(error).toBe(BRIDGE_UNAVAILABLE);
  });

  it("reads the injected global at each call, not once at start", async () => {
    clearBridgeForTests();
    expect(hasHostBridge()).toBe(false);
    await expect(invoke("cmd")).rejects.toBe(BRIDGE_UNAVAILABLE);

    const fake = new FakeBridge().handle("cmd", () => "from the injected bridge");
    window.__DARIV_BRIDGE__ = fake;
    expect(hasHostBridge()).toBe(true);
    await expect(invoke("cmd")).resolves.toBe("from the injected bridge");

    delete window.__DARIV_BRIDGE__;
    await expect(invoke("cmd")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });

  it("a test override takes precedence over the injected global", async () => {
    window.__DARIV_BRIDGE__ = new FakeBridge();
    setBridgeForTests(undefined);
    await expect(invoke("cmd")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("invokePlugin", () => {
  it.each([
    ["sql", "execute", "plugin:sql|execute"],
    ["notification", "notify", "plugin:notification|notify"],
    ["fs", "read_text_file", "plugin:fs|read_text_file"],
    ["deep-link", "get_current", "plugin:deep-link|get_current"],
  ])("addresses %s/%s as %s", async (plugin, command, expected) => {
    const fake = withFake();
    await invokePlugin(plugin, command, { path: "a.txt" });
    expect(fake.calls[0]?.name).toBe(expected);
    expect(fake.calls[0]?.args).toEqual({ path: "a.txt" });
  });

  it("sends an empty object by default and shares invoke's results and errors", async () => {
    const fake = withFake()
      .handle("plugin:os|platform", () => "linux")
      .handle("plugin:fs|remove", () => Promise.reject("forbidden path"));

    await expect(invokePlugin("os", "platform")).resolves.toBe("linux");
    expect(fake.calls[0]?.argsJson).toBe("{}");
    await expect(invokePlugin("fs", "remove", { path: "/etc" })).rejects.toBe("forbidden path");
  });
});
