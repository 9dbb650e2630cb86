/**
 * A local model server's two routes as a small HTTP peer on 127.0.0.1: the tag list and a pull
 * that streams NDJSON progress as scripted, in pieces of the test's choosing, and can hold the
 * stream open until the test lets it go. Nothing is downloaded.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface PullScript {
  /** 200 when not given. */
  status?: number;
  /** The body, in the pieces it is written in (a line, even a letter's bytes, may be cut anywhere). */
  pieces: Array<string | Uint8Array>;
  /** Holds the stream open after this many pieces until `release()`. */
  holdAfter?: number;
}

export interface OllamaPeer {
  origin: string;
  /** The answer of `/api/tags`: a status, and the models listed on 200. */
  tags: { status: number; models: string[] };
  pull: PullScript;
  /** The pull requests' bodies, in order. */
  pulls: unknown[];
  tagRequests: number;
  /** Whether the last pull's connection was closed by the client before its end. */
  pullAborted: Promise<void>;
  release(): void;
  stop(): Promise<void>;
}

export const ndjson = (...events: unknown[]): string => events.map((e) => `${JSON.stringify(e)}\n`).join("");

export async function startOllamaPeer(): Promise<OllamaPeer> {
  let releaseHold: () => void = () => undefined;
  let aborted!: () => void;
  const peer: Omit<OllamaPeer, "origin" | "stop"> = {
    tags: { status: 200, models: [] },
    pull: { pieces: [ndjson({ status: "success" })] },
    pulls: [],
    tagRequests: 0,
    pullAborted: new Promise<void>((resolve) => (aborted = resolve)),
    release: () => releaseHold(),
  };
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      void (async () => {
        if (req.method === "GET" && req.url === "/api/tags") {
          peer.tagRequests += 1;
          const { status, models } = peer.tags;
          res.writeHead(status, { "content-type": "application/json" });
          res.end(status === 200 ? JSON.stringify({ models: models.map((name) => ({ name, size: 1 })) }) : "{}");
          return;
        }
        if (req.method === "POST" && req.url === "/api/pull") {
          peer.pulls.push(JSON.parse(Buffer.concat(chunks).toString("utf8")));
          const script = peer.pull;
          res.on("close", () => {
            if (!res.writableFinished) aborted();
          });
          res.writeHead(script.status ?? 200, { "content-type": "application/x-ndjson" });
          for (const [i, piece] of script.pieces.entries()) {
            if (i === script.holdAfter) await new Promise<void>((resolve) => (releaseHold = resolve));
            if (res.destroyed) return;
            res.write(piece);
            // Each piece its own read on the client's side.
            await new Promise((resolve) => setTimeout(resolve, 5));
          }
          res.end();
          return;
        }
        res.writeHead(404).end();
      })();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return Object.assign(peer, {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    stop: () =>
      new Promise<void>((resolve) => {
        releaseHold();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  });
}

/** A port on 127.0.0.1 that nothing listens on (taken and given back at once). */
export async function closedPort(): Promise<number> {
  const server = http.createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}
