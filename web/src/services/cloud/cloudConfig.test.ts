/**
 * Which cloud origin the page calls: the one the host names in the document (the only one its
 * policy admits) over the build's, an empty one meaning no cloud at all.
 */
import { afterEach, describe, expect, it, vi } from "vitest";
import { accountApiBase, cloudOrigin, cloudSocketEndpoint } from "./cloudConfig";

afterEach(() => {
  document.head.querySelectorAll('meta[name="dariv-cloud-origin"]').forEach((m) => m.remove());
  vi.unstubAllEnvs();
});

describe("the cloud origin of this run", () => {
  it.each([
    { built: "https://cloud.example.org", named: null, origin: "https://cloud.example.org", socket: "wss://cloud.example.org/ws" },
    { built: "https://cloud.example.org/", named: null, origin: "https://cloud.example.org", socket: "wss://cloud.example.org/ws" },
    { built: "https://cloud.example.org", named: "http://127.0.0.1:4000/", origin: "http://127.0.0.1:4000", socket: "ws://127.0.0.1:4000/ws" },
    { built: "", named: "http://127.0.0.1:4000", origin: "http://127.0.0.1:4000", socket: "ws://127.0.0.1:4000/ws" },
    // The host found no origin it would admit: the build's is not called either.
    { built: "https://cloud.example.org", named: "", origin: "", socket: null },
    { built: "", named: null, origin: "", socket: null },
  ])("built $built, named by the host $named → $origin", ({ built, named, origin, socket }) => {
    vi.stubEnv("VITE_CLOUD_ORIGIN", built);
    if (named !== null) {
      const meta = document.createElement("meta");
      meta.name = "dariv-cloud-origin";
      meta.content = named;
      document.head.append(meta);
    }
    expect(cloudOrigin()).toBe(origin);
    expect(accountApiBase()).toBe(origin === "" ? "" : `${origin}/api/account`);
    expect(cloudSocketEndpoint()).toBe(socket);
  });
});
