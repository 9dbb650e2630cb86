/**
 * The bytes behind an image of a mail body, and what the image menu does with them: open, copy,
 * save. An image's source is whatever the body holds: an object URL of an inline attachment, a
 * data: URL, or a remote address.
 */
import { writeImage } from "../../host/clipboard";
import { save } from "../../host/dialog";
import { writeFile } from "../../host/fs";
import { fetch as hostFetch } from "../../host/http";
import { openPath, openUrl } from "../../host/opener";
import { writeTemporaryCopy } from "../../core/files/attachmentFolder";

export interface ImageType {
  ext: string;
  mime: string;
}

/** Remote images are fetched within this time and up to this size; a mail decides their address. */
export const IMAGE_FETCH_TIMEOUT_MS = 30_000;
export const IMAGE_MAX_BYTES = 25 * 1024 * 1024;
let fetchTimeoutMs = IMAGE_FETCH_TIMEOUT_MS;

/** Test seam: a loaded test machine moves 25 MiB across its stand-in bridge slower than a user's network. */
export function setImageFetchTimeoutForTests(ms: number = IMAGE_FETCH_TIMEOUT_MS): void {
  fetchTimeoutMs = ms;
}

/** Thrown when an image could not be turned into PNG for the clipboard; the menu names it. */
export class PngConversionError extends Error {
  constructor() {
    super("PNG conversion failed");
    this.name = "PngConversionError";
  }
}

function decodeDataUrl(src: string): Uint8Array {
  const comma = src.indexOf(",");
  if (comma < 0) throw new Error("invalid data URL");
  const head = src.slice(5, comma);
  const body = src.slice(comma + 1);
  if (/;base64$/i.test(head)) {
    const raw = atob(decodeURIComponent(body).replace(/\s+/g, ""));
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
    return out;
  }
  return new TextEncoder().encode(decodeURIComponent(body));
}

async function readLimited(response: Response): Promise<Uint8Array> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > IMAGE_MAX_BYTES) throw new Error("image larger than 25 MiB");
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > IMAGE_MAX_BYTES) {
      await reader.cancel().catch(() => undefined);
      throw new Error("image larger than 25 MiB");
    }
    pieces.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
}

async function fetchRemote(src: string): Promise<Uint8Array> {
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, fetchTimeoutMs);
  try {
    const response = await hostFetch(src, { signal: abort.signal });
    if (!response.ok) {
      await response.body?.cancel().catch(() => undefined);
      throw new Error(`HTTP ${response.status}`);
    }
    return await readLimited(response);
  } catch (e) {
    if (timedOut) throw new Error("image download timed out");
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The bytes of an image source. data: is decoded in place, blob: read through the page, http and
 * https downloaded by the host (within 30 s and 25 MiB). Any other scheme fails: a mail's markup
 * must not make the host read a file or reach a custom scheme.
 */
export async function readImageBytes(src: string): Promise<Uint8Array> {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(src)?.[1]?.toLowerCase();
  if (scheme === "data") return decodeDataUrl(src);
  if (scheme === "blob") {
    const response = await fetch(src);
    return new Uint8Array(await response.arrayBuffer());
  }
  if (scheme === "http" || scheme === "https") return fetchRemote(src);
  throw new Error(`unsupported image address: ${scheme ?? "relative"}`);
}

/** The image type by its first bytes; PNG when nothing matches. */
export function sniffImageType(bytes: Uint8Array): ImageType {
  const at = (i: number) => bytes[i] ?? -1;
  const ascii = (from: number, text: string) => [...text].every((c, i) => at(from + i) === c.charCodeAt(0));
  if (at(0) === 137 && at(1) === 80 && at(2) === 78 && at(3) === 71) return { ext: "png", mime: "image/png" };
  if (at(0) === 255 && at(1) === 216) return { ext: "jpg", mime: "image/jpeg" };
  if (ascii(0, "GIF")) return { ext: "gif", mime: "image/gif" };
  if (ascii(0, "RIFF") && ascii(8, "WE")) return { ext: "webp", mime: "image/webp" };
  if (ascii(0, "BM")) return { ext: "bmp", mime: "image/bmp" };
  if (ascii(0, "<") || (at(0) === 0xef && at(1) === 0xbb && at(2) === 0xbf && at(3) === 0x3c)) {
    return { ext: "svg", mime: "image/svg+xml" };
  }
  return { ext: "png", mime: "image/png" };
}

const UNSAFE_IN_NAME = /[/\\:*?"<>|]/g;

/** The name the save dialog suggests: a remote image's own file name, else "bild.{ext}". */
export function suggestImageFileName(src: string, ext: string): string {
  const fallback = `bild.${ext}`;
  if (!/^https?:/i.test(src)) return fallback;
  try {
    const segment = new URL(src).pathname.split("/").pop() ?? "";
    const name = decodeURIComponent(segment).replace(UNSAFE_IN_NAME, "_");
    if (name === "") return fallback;
    return /\.[A-Za-z0-9]{2,5}$/.test(name) ? name : `${name}.${ext}`;
  } catch {
    return fallback;
  }
}

/** A remote image goes to the browser; any other is opened from a private temporary copy. */
export async function openImage(src: string): Promise<void> {
  if (/^https?:/i.test(src)) {
    await openUrl(src);
    return;
  }
  const bytes = await readImageBytes(src);
  const { ext } = sniffImageType(bytes);
  const path = await writeTemporaryCopy(["inline-images"], `bild-${Date.now()}.${ext}`, bytes);
  await openPath(path);
}

// Types the host decodes itself; the others are drawn by the page first.
const HOST_DECODES = new Set(["png", "jpg", "gif", "bmp"]);

async function drawAsPng(bytes: Uint8Array, mime: string): Promise<Uint8Array> {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    if (!context || canvas.width === 0 || canvas.height === 0) throw new PngConversionError();
    context.drawImage(image, 0, 0);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!png) throw new PngConversionError();
    return new Uint8Array(await png.arrayBuffer());
  } catch (e) {
    throw e instanceof PngConversionError ? e : new PngConversionError();
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** Puts the image on the clipboard as one PNG item. */
export async function copyImage(src: string): Promise<void> {
  const bytes = await readImageBytes(src);
  const { ext, mime } = sniffImageType(bytes);
  await writeImage(HOST_DECODES.has(ext) ? bytes : await drawAsPng(bytes, mime));
}

/**
 * Asks where to save the image and writes it there; false when the user cancelled. `filterName`
 * names the dialog's one filter ("Images" in the user's language).
 */
export async function saveImageAs(src: string, filterName: string): Promise<boolean> {
  const bytes = await readImageBytes(src);
  const { ext } = sniffImageType(bytes);
  const path = await save({ defaultPath: suggestImageFileName(src, ext), filters: [{ name: filterName, extensions: [ext] }] });
  if (path === null) return false;
  await writeFile(path, bytes);
  return true;
}
