/**
 * Headless Chromium shared by the browser test files: one browser per test worker, started by
 * the peer files' global setup when the worker first asks for it, and a file connects to its
 * worker's instead of launching its own (a launch and a close cost seconds a file). Each file still
 * gets pages and contexts of its own, and closing the connected browser closes them, nothing else.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserServer } from "playwright-core";
import { inject } from "vitest";
import { chromiumPath } from "./pageBundle";

declare module "vitest" {
  export interface ProvidedContext {
    /** Where a worker asks for its browser's endpoint (`GET /{worker}`); empty when none is shared. */
    chromiumBroker: string;
  }
}

const LAUNCH = { executablePath: chromiumPath, args: ["--no-sandbox"] };

/**
 * The broker of the workers' browsers, in the test run's main process: `GET /{worker}` answers that
 * worker's browser's endpoint, launching the browser on the first ask. The answer ends them all.
 */
export async function startChromiumBroker(): Promise<{ url: string; close(): Promise<void> }> {
  const servers = new Map<string, Promise<BrowserServer>>();
  const broker = http.createServer((req, res) => {
    const worker = (req.url ?? "/").slice(1);
    let server = servers.get(worker);
    if (!server) {
      server = chromium.launchServer(LAUNCH);
      servers.set(worker, server);
    }
    server.then(
      (s) => res.writeHead(200, { "Content-Type": "text/plain" }).end(s.wsEndpoint()),
      (e: unknown) => res.writeHead(500, { "Content-Type": "text/plain" }).end(String(e)),
    );
  });
  await new Promise<void>((resolve) => broker.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(broker.address() as AddressInfo).port}`,
    close: async () => {
      broker.closeAllConnections();
      await new Promise((resolve) => broker.close(resolve));
      await Promise.all([...servers.values()].map((s) => s.then((server) => server.close(), () => undefined)));
    },
  };
}

/**
 * This worker's Chromium; a browser of the file's own when the run shares none (a config without
 * the peer files' global setup).
 */
export async function connectChromium(): Promise<Browser> {
  let broker = "";
  try {
    broker = inject("chromiumBroker") ?? "";
  } catch {
    broker = "";
  }
  if (!broker) return chromium.launch(LAUNCH);
  const answer = await fetch(`${broker}/${process.env.VITEST_POOL_ID ?? "1"}`);
  const text = await answer.text();
  if (!answer.ok) throw new Error(`Chromium did not start: ${text}`);
  return chromium.connect(text);
}
