/**
 * The contact photo cache against a local HTTP service standing in for Gravatar and the logo
 * service, on a real migrated database, with the window's clock faked so the pauses are exact.
 * The HTTP answers travel in real time; the fake clock only moves when a case moves it, and the
 * service notes each request's fake time of arrival.
 */
import { createHash } from "node:crypto";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { captureConsole, useSqliteHost } from "../testing/harness";
import { getDb, prewarmForTests } from "./db/database";
import { md5Hex } from "./md5";
import {
  CONSUMER_MAIL_DOMAINS,
  companyDomain,
  flushPhotoWritesForTests,
  getCachedPhoto,
  gravatarHash,
  hydratePhotoCache,
  markPhotoFetchBusy,
  requestPhoto,
  resetPhotoCacheForTests,
  subscribePhotoCache,
  withLogoTheme,
} from "./photoCache";
import { installUserActivityTracker, resetUserActivityForTests, waitUntilIdle } from "./userActivity";

interface Seen {
  method: string;
  path: string;
  at: number;
}

const seen: Seen[] = [];
/** Paths (without query) that answer 200; every other one answers 404. */
const found = new Set<string>();
let origin = "";
const server = http.createServer((req, res) => {
  const path = (req.url ?? "").split("?")[0] ?? "";
  seen.push({ method: req.method ?? "", path: req.url ?? "", at: Date.now() });
  res.writeHead(found.has(path) ? 200 : 404, { "content-type": "image/png" });
  res.end(found.has(path) && req.method !== "HEAD" ? "png" : undefined);
});

beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const host = useSqliteHost({ migrated: true });
const log = captureConsole();

beforeEach(async () => {
  // The database opens on real time; the cases then fake the clock the cache paces itself by.
  await getDb();
  await prewarmForTests();
  seen.length = 0;
  found.clear();
  resetPhotoCacheForTests();
  resetUserActivityForTests();
  vi.stubEnv("VITE_GRAVATAR_ORIGIN", `${origin}/gravatar`);
  vi.stubEnv("VITE_LOGO_ORIGIN", `${origin}/logo`);
  vi.stubEnv("VITE_LOGO_TOKEN", "pk_TESTtokenTESTtokenTEST");
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(1_800_000_000_000);
});
afterEach(async () => {
  vi.useRealTimers();
  await flushPhotoWritesForTests();
});

/** Waits for work that goes through the host, whose answers come on a (faked) zero-delay timer. */
async function settle<T>(work: Promise<T>): Promise<T> {
  let done = false;
  const tracked = work.finally(() => (done = true));
  for (let i = 0; i < 500 && !done; i++) await realWait(5);
  return tracked;
}

/**
 * Lets HTTP and host answers arrive. The stand-in host answers on a zero-delay timer, which the
 * fake clock runs 1 ms later when it was set during a tick: each wait moves the clock by 1 ms.
 */
async function realWait(ms = 30): Promise<void> {
  const end = performance.now() + ms;
  while (performance.now() < end) await new Promise((resolve) => setImmediate(resolve));
  await vi.advanceTimersByTimeAsync(1);
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 300 && !check(); i++) await realWait(10);
  if (!check()) throw new Error(`never: ${what}`);
}

const gravatarPath = (address: string) => `/gravatar/avatar/${gravatarHash(address)}`;
const type = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
const rows = () => {
  const db = host().openDirect();
  try {
    return db.prepare("SELECT email, photo_url, source FROM contact_photos ORDER BY email").all() as Array<{ email: string; photo_url: string | null; source: string }>;
  } finally {
    db.close();
  }
};

describe("the lookup queue", () => {
  it("keeps queued lookups waiting while the user types and starts them one by one after the first retry 2 s past the last key", async () => {
    installUserActivityTracker();
    const addresses: [string, string, string] = ["a@gmail.com", "b@gmail.com", "c@gmail.com"];
    type();
    // The first lookup runs at once (a request does not look at the user); the others queue behind it.
    for (const address of addresses) requestPhoto("acc", address);
    let lastKey = 0;
    for (let t = 0; t < 3_000; t += 100) {
      type();
      lastKey = Date.now();
      await vi.advanceTimersByTimeAsync(100);
      await realWait(3);
    }
    expect(getCachedPhoto(addresses[0])).toBeNull();
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_800);
    await realWait();
    expect(seen).toHaveLength(1);
    for (let t = 0; t < 1_000 && getCachedPhoto(addresses[2]) === undefined; t += 100) {
      await vi.advanceTimersByTimeAsync(100);
      await realWait(20);
    }
    await until(() => getCachedPhoto(addresses[2]) !== undefined, "the queued lookups");
    const firstQueued = seen[1]!.at;
    expect(firstQueued - lastKey).toBeGreaterThan(2_000);
    // The pump looks every 500 ms, so the start comes within one step past the 2 s.
    expect(firstQueued - lastKey).toBeLessThanOrEqual(2_600);
    expect(seen.map((s) => s.path.split("?")[0])).toEqual(addresses.map(gravatarPath));
  });

  it("holds lookups back for a caller's pause", async () => {
    const start = Date.now();
    markPhotoFetchBusy(500);
    requestPhoto("acc", "a@one.se");
    await vi.advanceTimersByTimeAsync(509);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => seen.length > 0, "the paused lookup");
    // Started by the timer at 510 ms; the account read before the request adds the host's ticks.
    expect(seen[0]!.at - start).toBeGreaterThanOrEqual(510);
    expect(seen[0]!.at - start).toBeLessThan(520);
  });

  it("looks an address up once for two components and tells both", async () => {
    found.add(gravatarPath("eva@firma.se"));
    const heard: CachedPhotoLog = [];
    subscribePhotoCache(() => heard.push(["first", getCachedPhoto("eva@firma.se")]));
    subscribePhotoCache(() => heard.push(["second", getCachedPhoto("eva@firma.se")]));
    requestPhoto("acc", "eva@firma.se");
    requestPhoto("acc", "eva@firma.se");
    await until(() => getCachedPhoto("eva@firma.se") !== undefined, "the lookup");
    const url = `${origin}${gravatarPath("eva@firma.se")}?d=404&s=80`;
    expect(heard).toEqual([
      ["first", url],
      ["second", url],
    ]);
    expect(seen.map((s) => s.method)).toEqual(["HEAD"]);
  });
});

type CachedPhotoLog = Array<[string, string | null | undefined]>;

describe("the sources", () => {
  it.each([
    ["a consumer address without a Gravatar", "nils@gmail.com", [], null, "none", ["HEAD /gravatar"]],
    ["an address without a dot after its last @", "root@localhost", [], null, "none", ["HEAD /gravatar"]],
    ["a company address without a Gravatar", "info@firma.se", ["/logo/firma.se"], "logo", "logodev", ["HEAD /gravatar", "GET /logo/firma.se"]],
    ["a company address with neither", "info@firma.se", [], null, "none", ["HEAD /gravatar", "GET /logo/firma.se"]],
  ])("%s", async (_case, address, answering, expected, source, requests) => {
    for (const path of answering) found.add(path);
    requestPhoto("acc", address);
    await until(() => getCachedPhoto(address) !== undefined, "the lookup");
    expect(seen.map((s) => `${s.method} ${s.path.split("?")[0]}`.replace(/\/avatar\/[0-9a-f]{32}$/, ""))).toEqual(requests);
    const photo = getCachedPhoto(address);
    if (expected === null) expect(photo).toBeNull();
    else expect(photo).toBe(`${origin}/logo/firma.se?token=pk_TESTtokenTESTtokenTEST&format=png&retina=true&theme=light&fallback=404`);
    await settle(flushPhotoWritesForTests());
    expect(rows()).toEqual([{ email: address, photo_url: photo, source }]);
    // Answered, even with nothing: never asked again in this window.
    requestPhoto("acc", address);
    await realWait();
    expect(seen).toHaveLength(requests.length);
  });

  it("never asks again after a restart for an address that found nothing", async () => {
    requestPhoto("acc", "nils@gmail.com");
    await until(() => getCachedPhoto("nils@gmail.com") !== undefined, "the lookup");
    await settle(flushPhotoWritesForTests());
    resetPhotoCacheForTests();
    await settle(hydratePhotoCache());
    requestPhoto("acc", "nils@gmail.com");
    await realWait();
    expect(getCachedPhoto("nils@gmail.com")).toBeNull();
    expect(seen).toHaveLength(1);
  });

  it("answers logo URLs for the theme and leaves others as they are", () => {
    const logo = `${origin}/logo/firma.se?token=t&format=png&retina=true&theme=light&fallback=404`;
    expect(withLogoTheme(logo, "dark")).toBe(logo.replace("theme=light", "theme=dark"));
    const gravatar = `${origin}/gravatar/avatar/abc?d=404&s=80`;
    expect(withLogoTheme(gravatar, "dark")).toBe(gravatar);
  });

  it("knows 83 consumer mail domains and takes the rest after the last @ as the company", () => {
    expect(CONSUMER_MAIL_DOMAINS.size).toBe(83);
    expect(companyDomain("a@b@Firma.SE ")).toBe("firma.se");
    expect(companyDomain("a@hotmail.se")).toBeNull();
    expect(companyDomain("no-at-sign.se")).toBeNull();
  });
});

describe("writing results", () => {
  it("writes 30 results as 25 at once and the other 5 500 ms after the 26th", async () => {
    const addresses: string[] = Array.from({ length: 30 }, (_, i) => `p${String(i).padStart(2, "0")}@gmail.com`);
    const batches = () => host().calls.filter((c) => c.name === "db_execute_batch").map((c) => (c.args as { statements: unknown[] }).statements.length);
    let results = 0;
    let twentySixthAt = 0;
    subscribePhotoCache(() => {
      results += 1;
      if (results === 26) twentySixthAt = Date.now();
    });
    for (const address of addresses) requestPhoto("acc", address);
    await until(() => results === 30, "the 30 lookups");
    expect(batches()).toEqual([25]);
    // The clock moved by the host's ticks meanwhile, well under 100 ms.
    expect(Date.now() - twentySixthAt).toBeLessThan(100);
    await vi.advanceTimersByTimeAsync(twentySixthAt + 499 - Date.now());
    expect(batches()).toEqual([25]);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches()).toEqual([25, 5]);
    await settle(flushPhotoWritesForTests());
    expect(rows().map((r) => r.email)).toEqual(addresses);
  });

  it("purges stored Graph placeholders at hydration and looks those addresses up again", async () => {
    const db = host().openDirect();
    const insert = db.prepare("INSERT INTO contact_photos (email, photo_url, source, fetched_at) VALUES (?, ?, ?, 1)");
    const placeholder = `data:image/png;base64,${"A".repeat(8_000 - 22)}`;
    insert.run("small@firma.se", placeholder, "graph");
    insert.run("large@firma.se", `data:image/png;base64,${"A".repeat(8_300)}`, "graph");
    insert.run("g@firma.se", "https://gravatar.example/x", "gravatar");
    insert.run("none@gmail.com", null, "none");
    db.close();
    const heard = vi.fn();
    subscribePhotoCache(heard);

    await settle(Promise.all([hydratePhotoCache(), hydratePhotoCache()]));

    expect(log.lines).toContain("[photoCache] hydrated 3 entries from DB (1 synthetic Graph placeholders purged)");
    expect(heard).toHaveBeenCalledTimes(1);
    expect(getCachedPhoto("small@firma.se")).toBeUndefined();
    expect(getCachedPhoto("none@gmail.com")).toBeNull();
    expect(getCachedPhoto("g@firma.se")).toBe("https://gravatar.example/x");
    await until(() => !rows().some((r) => r.email === "small@firma.se"), "the purge");
    requestPhoto("acc", "small@firma.se");
    requestPhoto("acc", "none@gmail.com");
    await until(() => getCachedPhoto("small@firma.se") !== undefined, "the new lookup");
    expect(seen.map((s) => s.path.split("?")[0])).toEqual([gravatarPath("small@firma.se"), "/logo/firma.se"]);
  });

  it("loads again after a failed hydration", async () => {
    host().failNext("plugin:sql|select", "database is locked");
    await settle(hydratePhotoCache());
    expect(log.lines.some((l) => l.startsWith("[photoCache] hydrate failed: database is locked"))).toBe(true);
    const db = host().openDirect();
    db.prepare("INSERT INTO contact_photos (email, photo_url, source, fetched_at) VALUES ('x@y.se', NULL, 'none', 1)").run();
    db.close();
    await settle(hydratePhotoCache());
    expect(getCachedPhoto("x@y.se")).toBeNull();
  });
});

describe("the activity tracker", () => {
  it("waitUntilIdle(1000) while the user types resolves at the first look at or after 1000 ms", async () => {
    installUserActivityTracker();
    type();
    const start = Date.now();
    let resolvedAt = 0;
    void waitUntilIdle(1_000).then(() => (resolvedAt = Date.now()));
    for (let t = 0; t < 1_500 && resolvedAt === 0; t += 50) {
      type();
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(resolvedAt - start).toBe(1_200);
  });

  it("waitUntilIdle resolves at once for an idle user, and at the first look past 2 s after the last key", async () => {
    installUserActivityTracker();
    let resolved = false;
    void waitUntilIdle().then(() => (resolved = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved).toBe(true);
    type();
    const start = Date.now();
    let at = 0;
    void waitUntilIdle().then(() => (at = Date.now()));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(at - start).toBe(2_100);
  });
});

describe("md5Hex", () => {
  it.each([
    ["", "d41d8cd98f00b204e9800998ecf8427e"],
    ["a", "0cc175b9c0f1b6a831c399e269772661"],
    ["abc", "900150983cd24fb0d6963f7d28e17f72"],
    ["message digest", "f96b697d7cb7938d525a2f31aaf161d0"],
    ["abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"],
    ["ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"],
    ["12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"],
  ])("RFC 1321: %j", (text, digest) => {
    expect(md5Hex(new TextEncoder().encode(text))).toBe(digest);
  });

  it("keys a non-ASCII address by one byte per UTF-16 code unit, the unit modulo 256, after normalising", () => {
    const address = " Åsa.Łukasz@Exempel.SE";
    const normalised = "åsa.łukasz@exempel.se";
    const bytes = Buffer.from([...normalised].flatMap((ch) => [...ch].map((_, i) => ch.charCodeAt(i) & 0xff)));
    expect(bytes[0]).toBe(0xe5);
    expect(bytes[4]).toBe(0x42);
    expect(gravatarHash(address)).toBe(createHash("md5").update(bytes).digest("hex"));
  });
});
