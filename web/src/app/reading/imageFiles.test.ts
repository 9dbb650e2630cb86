import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { base64ToBytes } from "../../host/bytes";
import { FakeBridge } from "../../host/fakeBridge";
import { clearBridgeForTests, setBridgeForTests, type DarivBridge } from "../../host";
import { HostdBridge, hostdPath } from "../../testing/hostdBridge";
import { copyImage, openImage, readImageBytes, saveImageAs, setImageFetchTimeoutForTests, sniffImageType, suggestImageFileName } from "./imageFiles";

const PNG = [137, 80, 78, 71, 13, 10, 26, 10];
const GIF = [...new TextEncoder().encode("GIF89a"), 1, 0, 1, 0];

describe("image types and names", () => {
  it.each([
    [PNG, "png", "image/png"],
    [[255, 216, 255, 224], "jpg", "image/jpeg"],
    [GIF, "gif", "image/gif"],
    [[...new TextEncoder().encode("RIFF\0\0\0\0WEBP")], "webp", "image/webp"],
    [[...new TextEncoder().encode("RIFF\0\0\0\0AVI ")], "png", "image/png"],
    [[66, 77, 0, 0], "bmp", "image/bmp"],
    [[...new TextEncoder().encode("<svg/>")], "svg", "image/svg+xml"],
    [[0xef, 0xbb, 0xbf, 60, 115], "svg", "image/svg+xml"],
    [[0xef, 0xbb, 0xbf, 32], "png", "image/png"],
    [[], "png", "image/png"],
    [[255], "png", "image/png"],
  ])("%j sniffs as %s", (bytes, ext, mime) => {
    expect(sniffImageType(new Uint8Array(bytes))).toEqual({ ext, mime });
  });

  it.each([
    ["https://cdn.example.se/media/segment", "gif", "segment.gif"],
    ["https://cdn.example.se/img/logo.png?v=3", "jpg", "logo.png"],
    ["http://x.se/a/Min%20bild.jpeg", "jpg", "Min bild.jpeg"],
    ["http://x.se/a/r%C3%A4kning%3Fv%3A1", "png", "räkning_v_1.png"],
    ["http://x.se/a/%2F..%2Fetc%2Fpasswd", "png", "_.._etc_passwd.png"],
    ["http://x.se/a/archive.tar.toolongext", "png", "archive.tar.toolongext.png"],
    ["http://x.se/a/bad%E0%A4%A", "png", "bild.png"],
    ["http://x.se/", "gif", "bild.gif"],
    ["blob:dariv://localhost/5a1c", "png", "bild.png"],
    ["data:image/png;base64,iVBO", "png", "bild.png"],
  ])("%s (%s) suggests %j", (src, ext, name) => {
    expect(suggestImageFileName(src, ext)).toBe(name);
  });
});

describe("image bytes from sources the page holds", () => {
  afterEach(() => clearBridgeForTests());

  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", PNG],
    ["data:image/png;BASE64,iVBO%52w0KGgo=", PNG],
    ["data:image/svg+xml,%3Csvg%3E%C3%A5", [...new TextEncoder().encode("<svg>å")]],
    ["data:,<svg>å", [...new TextEncoder().encode("<svg>å")]],
  ])("decodes %s in place", async (src, bytes) => {
    const host = new FakeBridge();
    setBridgeForTests(host);
    expect([...(await readImageBytes(src))]).toEqual(bytes);
    expect(host.calls).toEqual([]);
  });

  it.each(["file:///etc/passwd", "javascript:alert(1)", "dariv://localhost/index.html", "cid:logo@x", "img/logo.png", "//evil.example/x.png"])(
    "refuses %s without asking the host",
    async (src) => {
      const host = new FakeBridge();
      setBridgeForTests(host);
      await expect(readImageBytes(src)).rejects.toThrow(/unsupported image address/);
      expect(host.calls).toEqual([]);
    },
  );
});

const hostd = hostdPath();

/** The real host for files and HTTP; the dialog, opener and clipboard answered as a user would. */
class MixedBridge implements DarivBridge {
  readonly user = new FakeBridge();
  constructor(private readonly host: HostdBridge) {}
  invoke(name: string, argsJson: string): Promise<unknown> {
    return /^plugin:(dialog|opener|clipboard)\|/.test(name) ? this.user.invoke(name, argsJson) : this.host.invoke(name, argsJson);
  }
  onEvent(): void {}
}

describe.skipIf(!hostd)("images through the host", () => {
  let host: HostdBridge;
  let bridge: MixedBridge;
  let server: http.Server;
  let base: string;
  let runtime: string;
  const savedRuntime = process.env.XDG_RUNTIME_DIR;
  const big = Buffer.alloc(25 * 1024 * 1024 + 1, 7);

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      if (req.url === "/media/segment") return res.writeHead(200, { "content-type": "image/gif" }).end(Buffer.from(GIF));
      if (req.url === "/logo.png") return res.writeHead(200).end(Buffer.from(PNG));
      if (req.url === "/huge-declared") return res.writeHead(200, { "content-length": String(big.length) }).end(big);
      if (req.url === "/huge-streamed") {
        res.writeHead(200);
        // Unannounced length: the limit must hold while the body streams.
        for (let at = 0; at < big.length; at += 1 << 20) res.write(big.subarray(at, at + (1 << 20)));
        return res.end();
      }
      res.writeHead(404).end("no");
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    runtime = fs.mkdtempSync(path.join(os.tmpdir(), "dariv-run-"));
    process.env.XDG_RUNTIME_DIR = runtime;
    host = new HostdBridge(hostd!);
    if (savedRuntime === undefined) delete process.env.XDG_RUNTIME_DIR;
    else process.env.XDG_RUNTIME_DIR = savedRuntime;
  });

  afterAll(async () => {
    clearBridgeForTests();
    await host.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(runtime, { recursive: true, force: true });
  });

  const useBridge = () => {
    bridge = new MixedBridge(host);
    setBridgeForTests(bridge);
    return bridge.user;
  };
  const userCalls = (name: string) => bridge.user.calls.filter((c) => c.name === name).map((c) => c.args);

  it("downloads remote images within the limits and names a failure by its status", async () => {
    useBridge();
    expect([...(await readImageBytes(`${base}/logo.png`))]).toEqual(PNG);
    await expect(readImageBytes(`${base}/missing.png`)).rejects.toThrow("HTTP 404");
    await expect(readImageBytes(`${base}/huge-declared`)).rejects.toThrow("image larger than 25 MiB");
    // 25 MiB cross the bridge as JSON lines: seconds on a loaded machine, where the download's
    // own time limit would otherwise end it before its size does.
    setImageFetchTimeoutForTests(150_000);
    try {
      await expect(readImageBytes(`${base}/huge-streamed`)).rejects.toThrow("image larger than 25 MiB");
    } finally {
      setImageFetchTimeoutForTests();
    }
  }, 180_000);

  it("saves a remote GIF without extension as segment.gif, and a cancelled dialog writes nothing", async () => {
    const user = useBridge();
    const chosen = path.join(host.dataDir, "segment.gif");
    user.handle("plugin:dialog|save", () => chosen);
    await expect(saveImageAs(`${base}/media/segment`, "Bilder")).resolves.toBe(true);
    expect(userCalls("plugin:dialog|save")).toEqual([
      { defaultPath: "segment.gif", filters: [{ name: "Bilder", extensions: ["gif"] }] },
    ]);
    expect([...fs.readFileSync(chosen)]).toEqual(GIF);

    fs.rmSync(chosen);
    user.handle("plugin:dialog|save", () => null);
    await expect(saveImageAs(`${base}/media/segment`, "Bilder")).resolves.toBe(false);
    expect(fs.existsSync(chosen)).toBe(false);
  });

  it("opens a remote image in the browser and any other from a private copy", async () => {
    useBridge();
    await openImage(`${base}/logo.png`);
    expect(userCalls("plugin:opener|open_url")).toEqual([{ url: `${base}/logo.png` }]);
    expect(host.count("plugin:fs|write_private_file")).toBe(0);

    const before = Date.now();
    await openImage("data:image/gif;base64," + Buffer.from(GIF).toString("base64"));
    const opened = userCalls("plugin:opener|open_path") as Array<{ path: string }>;
    expect(opened).toHaveLength(1);
    const file = opened[0]!.path;
    expect(path.dirname(file)).toBe(path.join(fs.realpathSync(runtime), "dariv-attachments", "inline-images"));
    const stamp = Number(/^bild-(\d+)\.gif$/.exec(path.basename(file))?.[1]);
    expect(stamp).toBeGreaterThanOrEqual(before);
    expect([...fs.readFileSync(file)]).toEqual(GIF);
    expect(fs.statSync(file).mode & 0o777).toBe(0o600);
  });

  it("hands the clipboard the bytes of a type the host decodes", async () => {
    useBridge();
    await copyImage(`${base}/logo.png`);
    const jpeg = [255, 216, 255, 224, 0, 16];
    await copyImage("data:image/jpeg;base64," + Buffer.from(jpeg).toString("base64"));
    const written = userCalls("plugin:clipboard|write_image") as Array<{ data: string }>;
    expect(written.map((w) => [...base64ToBytes(w.data)])).toEqual([PNG, jpeg]);
  });
});
