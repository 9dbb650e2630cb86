/**
 * A message as lines, turned into bytes and encoded once at the end. Attachments make up nearly all of a
 * large message; their base64 goes into the byte buffer in one piece and is spread into lines there,
 * without a string per line and without joining a string of the whole message.
 */
import { bytesToBase64Url } from "./encoding";

const BASE64_LINE = 76;
const NOT_BASE64 = /[^A-Za-z0-9+/=]/;

/** Base64 data to be written as lines of 76 characters. */
class Base64Body {
  readonly data: string;
  constructor(data: string) {
    // Line breaks or other strays already in the data are dropped (a bare line feed would make servers
    // refuse the message); the URL-safe alphabet is taken back to the standard one rather than lost.
    this.data = NOT_BASE64.test(data)
      ? data.replace(/-/g, "+").replace(/_/g, "/").replace(/[^A-Za-z0-9+/=]+/g, "")
      : data;
  }

  get lineCount(): number {
    return Math.ceil(this.data.length / BASE64_LINE);
  }
}

export class MessageText {
  private readonly lines: Array<string | Base64Body> = [];

  push(...lines: string[]): void {
    for (const line of lines) this.lines.push(line);
  }

  pushBase64(data: string): void {
    this.lines.push(new Base64Body(data));
  }

  /** The lines joined with CRLF (none after the last), as UTF-8, in URL-safe base64 without padding. */
  toBase64Url(): string {
    let bound = 0;
    for (const line of this.lines) {
      bound += 2 + (typeof line === "string" ? line.length * 3 : line.data.length + 2 * line.lineCount);
    }
    const bytes = new Uint8Array(bound);
    const encoder = new TextEncoder();
    let at = 0;
    this.lines.forEach((line, index) => {
      if (index > 0) {
        bytes[at++] = 13;
        bytes[at++] = 10;
      }
      if (typeof line === "string") at += encoder.encodeInto(line, bytes.subarray(at)).written;
      else at = writeBase64Lines(bytes, at, line);
    });
    return bytesToBase64Url(bytes.subarray(0, at));
  }
}

/** The body's characters, one byte each, then its lines moved apart from the last one back to make room for CRLF. */
function writeBase64Lines(bytes: Uint8Array, at: number, body: Base64Body): number {
  const n = body.data.length;
  new TextEncoder().encodeInto(body.data, bytes.subarray(at, at + n));
  const lines = body.lineCount;
  for (let l = lines - 1; l >= 1; l -= 1) {
    const from = at + l * BASE64_LINE;
    const to = from + 2 * l;
    bytes.copyWithin(to, from, Math.min(from + BASE64_LINE, at + n));
    bytes[to - 2] = 13;
    bytes[to - 1] = 10;
  }
  return at + n + 2 * Math.max(0, lines - 1);
}
