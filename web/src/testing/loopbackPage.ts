/**
 * Serves a page bundle from a loopback origin. Unlike a page set with `setContent`, it is a
 * secure context, as the application's own scheme is: Web Crypto and `crypto.randomUUID` exist.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";
import type { PageBundle } from "./pageBundle";

export interface ServedPage {
  /** Any path but "/bundle.js" answers the page. */
  url: string;
  close(): Promise<void>;
}

export async function serveBundle(bundle: PageBundle): Promise<ServedPage> {
  const server = http.createServer((req, res) => {
    if (req.url === "/bundle.js") {
      res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(bundle.code);
      return;
    }
    res
      .writeHead(200, { "Content-Type": "text/html; charset=utf-8" })
      .end(
        `<!doctype html><html><head><style>body{margin:0}</style><style>${bundle.css}</style></head>` +
          `<body><script src="/bundle.js"></script></body></html>`,
      );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/page`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
