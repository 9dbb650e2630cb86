/**
 * A TCP relay between the host and a test server that can refuse new connections or cut a chosen
 * one: what a real server cannot be made to do on cue. Plain-text protocols only, since the cut
 * is chosen by what the client sends.
 */
import net from "node:net";

interface Cut {
  /** Matched against each piece the client sends. */
  match: RegExp;
  /** Bytes of the server's answer let through before the cut; 0 cuts before the command goes on. */
  afterServerBytes: number;
}

export class TcpRelay {
  /** New connections are closed at once while set. */
  refuse = false;
  /** Connections accepted so far, refused ones included. */
  accepted = 0;
  private readonly cuts: Cut[] = [];
  private readonly live = new Set<net.Socket>();

  private constructor(
    private readonly server: net.Server,
    readonly port: number,
  ) {}

  static async start(targetHost: string, targetPort: number): Promise<TcpRelay> {
    let relay!: TcpRelay;
    const server = net.createServer((client) => relay.accept(client, targetHost, targetPort));
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    relay = new TcpRelay(server, (server.address() as net.AddressInfo).port);
    return relay;
  }

  /** Arms one cut: the next client piece matching `match` ends its connection. */
  cutNext(match: RegExp, afterServerBytes = 0): void {
    this.cuts.push({ match, afterServerBytes });
  }

  /** Cuts still armed. */
  get armed(): number {
    return this.cuts.length;
  }

  /** Ends every open connection. */
  cutAll(): void {
    for (const s of this.live) s.destroy();
  }

  async close(): Promise<void> {
    this.cutAll();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private accept(client: net.Socket, host: string, port: number): void {
    this.accepted += 1;
    if (this.refuse) {
      client.destroy();
      return;
    }
    const upstream = net.connect(port, host);
    this.live.add(client);
    this.live.add(upstream);
    const end = () => {
      client.destroy();
      upstream.destroy();
      this.live.delete(client);
      this.live.delete(upstream);
    };
    client.on("error", end);
    upstream.on("error", end);
    client.on("close", end);
    upstream.on("close", end);
    let budget: number | null = null;
    upstream.on("data", (chunk: Buffer) => {
      if (budget === null) {
        client.write(chunk);
        return;
      }
      if (chunk.length < budget) {
        client.write(chunk);
        budget -= chunk.length;
        return;
      }
      // What arrived before the cut reaches the client; then its connection ends.
      client.end(chunk.subarray(0, budget));
      upstream.destroy();
      budget = null;
    });
    client.on("data", (chunk: Buffer) => {
      const text = chunk.toString("latin1");
      const at = this.cuts.findIndex((c) => c.match.test(text));
      if (at !== -1) {
        const [cut] = this.cuts.splice(at, 1);
        if (cut && cut.afterServerBytes === 0) {
          end();
          return;
        }
        budget = cut?.afterServerBytes ?? null;
      }
      upstream.write(chunk);
    });
  }
}
