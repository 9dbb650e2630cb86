/**
 * The Microsoft 365 photo source through the real host: the host makes the Graph request (the web
 * view could not), against a local HTTP service standing in for Graph and Gravatar.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { migratedHostd, useDbPeer } from "../testing/dbPeers";
import { hostdPath } from "../testing/hostdBridge";
import { insertAccount } from "./accounts/accounts";
import { getCachedPhoto, gravatarHash, requestPhoto, resetPhotoCacheForTests } from "./photoCache";

const seen: Array<{ path: string; authorization: string | undefined }> = [];
let graphPhotoBytes = 0;
const server = http.createServer((req, res) => {
  const path = req.url ?? "";
  seen.push({ path: path.split("?")[0] ?? "", authorization: req.headers.authorization });
  if (path.startsWith("/graph/users/")) {
    res.writeHead(200, { "content-type": "image/png" });
    res.end(Buffer.alloc(graphPhotoBytes, 7));
    return;
  }
  res.writeHead(path.startsWith("/gravatar/") ? 200 : 404);
  res.end();
});
let origin = "";
beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

describe("the Graph photo source through dariv-hostd", () => {
  useDbPeer(hostdPath() ? migratedHostd : null);

  beforeEach(async () => {
    seen.length = 0;
    resetPhotoCacheForTests();
    vi.stubEnv("VITE_GRAPH_ROOT", `${origin}/graph`);
    vi.stubEnv("VITE_GRAVATAR_ORIGIN", `${origin}/gravatar`);
    vi.stubEnv("VITE_LOGO_TOKEN", "");
    await insertAccount({ id: "m365", email: "me@firma.se", provider: "office365_api", accessToken: "graph-token" });
  });

  it.each([
    ["a 6 144-byte photo is the answer", 6_144, "graph"],
    ["a 5 000-byte photo falls through to Gravatar", 5_000, "gravatar"],
  ])("%s", async (_case, bytes, source) => {
    graphPhotoBytes = bytes;
    const address = "eva@firma.se";
    requestPhoto("m365", address);
    await vi.waitFor(() => expect(getCachedPhoto(address)).toBeDefined(), { timeout: 15_000 });
    expect(seen[0]).toEqual({ path: `/graph/users/${encodeURIComponent(address)}/photo/$value`, authorization: "Bearer graph-token" });
    const photo = getCachedPhoto(address);
    if (source === "graph") {
      expect(photo).toBe(`data:image/png;base64,${Buffer.alloc(bytes, 7).toString("base64")}`);
      expect(seen).toHaveLength(1);
    } else {
      expect(photo).toBe(`${origin}/gravatar/avatar/${gravatarHash(address)}?d=404&s=80`);
      expect(seen.map((s) => s.path)).toEqual([seen[0]?.path, `/gravatar/avatar/${gravatarHash(address)}`]);
    }
  });
});
