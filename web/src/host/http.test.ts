import { afterEach, describe, expect, it } from "vitest";
import { bytesToBase64 } from "./bytes";
import { FakeBridge } from "./fakeBridge";
import { fetch } from "./http";
import { clearBridgeForTests, setBridgeForTests } from "./index";

const enc = (s: string) => bytesToBase64(new TextEncoder().encode(s));

/** A host that answers one transfer: its head, then the body pieces in order. */
function hostWith(head: unknown, pieces: string[]): FakeBridge {
  const fake = new FakeBridge();
  const queue = [...pieces];
  fake
    .handle("plugin:http|fetch", () => 7)
    .handle("plugin:http|fetch_send", () => head)
    .handle("plugin:http|fetch_read_body", () => {
      const next = queue.shift();
      return next === undefined ? null : { data: enc(next) };
    });
  setBridgeForTests(fake);
  return fake;
}

afterEach(() => clearBridgeForTests());

describe("host fetch", () => {
  it("sends the request as the host takes it and streams the body into a Response", async () => {
    const fake = hostWith(
      { status: 201, statusText: "Created", url: "http://127.0.0.1:11434/api/x", headers: [["content-type", "application/json"]] },
      ['{"a":', "1}"],
    );
    const res = await fetch("http://127.0.0.1:11434/api/x", {
      method: "post",
      headers: { Authorization: "Bearer k" },
      body: "List-Unsubscribe=One-Click",
      connectTimeout: 3000,
      timeout: 60000,
      idleTimeout: 20000,
    });
    expect(fake.calls[0]?.args).toEqual({
      method: "POST",
      url: "http://127.0.0.1:11434/api/x",
      headers: [["authorization", "Bearer k"]],
      body: enc("List-Unsubscribe=One-Click"),
      connectTimeout: 3000,
      timeout: 60000,
      idleTimeout: 20000,
    });
    expect([res.status, res.statusText, res.ok, res.url]).toEqual([201, "Created", true, "http://127.0.0.1:11434/api/x"]);
    expect(res.headers.get("Content-Type")).toBe("application/json");
    await expect(res.json()).resolves.toEqual({ a: 1 });
    expect(fake.calls.filter((c) => c.name === "plugin:http|fetch_read_body")).toHaveLength(3);
  });

  it("gives a body-less status no body and lets the host drop the transfer", async () => {
    const fake = hostWith({ status: 204, statusText: "No Content", url: "http://h/", headers: [] }, []);
    const res = await fetch("http://h/", { method: "DELETE" });
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect(fake.calls.map((c) => c.name)).toContain("plugin:http|fetch_cancel");
  });

  it("rejects with the host's text and cancels in the host when aborted", async () => {
    const failing = new FakeBridge()
      .handle("plugin:http|fetch", () => 1)
      .handle("plugin:http|fetch_send", () => Promise.reject("Failed to connect to 127.0.0.1 port 9 after 0 ms"));
    setBridgeForTests(failing);
    await expect(fetch("http://127.0.0.1:9/")).rejects.toBe("Failed to connect to 127.0.0.1 port 9 after 0 ms");

    const fake = hostWith({ status: 200, statusText: "OK", url: "http://h/", headers: [] }, ["a", "b"]);
    const abort = new AbortController();
    const res = await fetch("http://h/", { signal: abort.signal });
    abort.abort();
    expect(fake.calls.find((c) => c.name === "plugin:http|fetch_cancel")?.args).toEqual({ rid: 7 });

    const already = new AbortController();
    already.abort();
    await expect(fetch("http://h/", { signal: already.signal })).rejects.toMatchObject({ name: "AbortError" });
    void res;
  });
});
