/** Base64 for header words and for the message as a whole. */

// 32 K arguments per String.fromCharCode call stays well inside every engine's limit.
const CHUNK = 0x8000;
const NON_ASCII = /[^\x00-\x7f]/;

export function isAscii(text: string): boolean {
  return !NON_ASCII.test(text);
}

/** Standard base64 of the UTF-8 bytes of `text` (short texts: subjects and names). */
export function utf8Base64(text: string): string {
  if (isAscii(text)) return btoa(text);
  const bytes = new TextEncoder().encode(text);
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]));
  }
  return btoa(parts.join(""));
}

/** Bare line feeds and lone carriage returns as CRLF: servers refuse the bare forms. */
export function crlfLines(text: string): string {
  return /[\r\n]/.test(text) ? text.replace(/\r\n|\r|\n/g, "\r\n") : text;
}

const URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** Two output characters for each 12 bits, laid out for a Uint16Array view over the output bytes. */
const PAIRS = (() => {
  const pairs = new Uint16Array(4096);
  for (let i = 0; i < 4096; i += 1) {
    const first = URL_SAFE.charCodeAt(i >> 6);
    const second = URL_SAFE.charCodeAt(i & 63);
    pairs[i] = LITTLE_ENDIAN ? first | (second << 8) : (first << 8) | second;
  }
  return pairs;
})();

/**
 * URL-safe base64 without padding. Written out here rather than through btoa: btoa's "+" and "/" would
 * then have to be replaced one by one, and on a message of many megabytes that costs several times the
 * encoding itself.
 */
export function bytesToBase64Url(bytes: Uint8Array): string {
  const n = bytes.length;
  const whole = n - (n % 3);
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  const pairs = new Uint16Array(out.buffer);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8) | (bytes[i + 2] as number);
    pairs[o++] = PAIRS[v >>> 12] as number;
    pairs[o++] = PAIRS[v & 4095] as number;
  }
  let length = o * 2;
  if (n - whole > 0) {
    const v = ((bytes[whole] as number) << 16) | (n - whole === 2 ? (bytes[whole + 1] as number) << 8 : 0);
    out[length++] = URL_SAFE.charCodeAt(v >>> 18);
    out[length++] = URL_SAFE.charCodeAt((v >>> 12) & 63);
    if (n - whole === 2) out[length++] = URL_SAFE.charCodeAt((v >>> 6) & 63);
  }
  return new TextDecoder().decode(out.subarray(0, length));
}
