/**
 * Microsoft's authorisation and token endpoints as tests meet them, on 127.0.0.1: consent is
 * given at once and the token answer carries the claims the test sets. Point the bundle or the
 * module under test at `origin` through `VITE_MICROSOFT_LOGIN_ORIGIN`.
 */
import http from "node:http";
import type { AddressInfo } from "node:net";

const b64url = (data: string) => Buffer.from(data).toString("base64url");

/** Microsoft's authorisation and token endpoints: consent is given at once. */
export class FakeMicrosoft {
  readonly authorizeRequests: URLSearchParams[] = [];
  readonly tokenRequests: URLSearchParams[] = [];
  /** The signed-in user's claims; no name claim unless given. */
  claims: Record<string, string> = {};
  withRefreshToken = true;
  origin = "";
  private serial = 0;
  private readonly server = http.createServer((req, res) => void this.handle(req, res));

  async listen(): Promise<void> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", this.origin);
    if (url.pathname === "/common/oauth2/v2.0/authorize") {
      const q = url.searchParams;
      this.authorizeRequests.push(q);
      const target = new URL(q.get("redirect_uri") ?? "");
      target.searchParams.set("code", `code-${++this.serial}`);
      target.searchParams.set("state", q.get("state") ?? "");
      res.writeHead(302, { Location: target.toString() }).end();
      return;
    }
    if (url.pathname === "/common/oauth2/v2.0/token") {
      let body = "";
      for await (const chunk of req) body += String(chunk);
      this.tokenRequests.push(new URLSearchParams(body));
      const answer: Record<string, unknown> = {
        access_token: `at-${++this.serial}`,
        expires_in: 3600,
        token_type: "Bearer",
        id_token: `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(this.claims))}.`,
      };
      if (this.withRefreshToken) answer.refresh_token = `rt-${this.serial}`;
      res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
      return;
    }
    res.writeHead(404).end();
  }
}

