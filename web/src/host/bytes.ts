/** Bytes cross the bridge as standard base64 text inside JSON. */

export function bytesToBase64(bytes: Uint8Array): string {
  let out = "";
  // In slices: String.fromCharCode with a whole large array overflows the argument stack.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(out);
}

export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}
