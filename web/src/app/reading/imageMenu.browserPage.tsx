/**
 * A page for the image menu's browser tests: the real menu and style sheet, and the image
 * functions, over a bridge that records what reaches the host. Driven through `window.imageMenuPage`.
 */
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "../frame/styles";
import { ImageContextMenu } from "./ImageContextMenu";
import { copyImage } from "./imageFiles";

interface Recorded {
  name: string;
  args: Record<string, unknown>;
}

const calls: Recorded[] = [];
let holdClipboard: Promise<void> | null = null;

window.__DARIV_BRIDGE__ = {
  async invoke(name, argsJson) {
    calls.push({ name, args: JSON.parse(argsJson) as Record<string, unknown> });
    if (name === "plugin:clipboard|write_image" && holdClipboard) await holdClipboard;
    return null;
  },
  onEvent() {},
};

const root = createRoot(document.getElementById("root")!);

async function pngSize(base64: string): Promise<{ width: number; height: number; png: boolean }> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  return { width: bitmap.width, height: bitmap.height, png: bytes[0] === 137 && bytes[1] === 80 };
}

const page = {
  calls,
  /** A picture of the given size drawn by the page, as a data URL of `type`. */
  picture(type: string, width: number, height: number): string {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#c03";
    context.fillRect(0, 0, width, height);
    return canvas.toDataURL(type);
  },
  /** Copies `src`; answers what the clipboard received (its PNG size) or the failure's name. */
  async copy(src: string): Promise<{ width: number; height: number; png: boolean } | string> {
    calls.length = 0;
    try {
      await copyImage(src);
    } catch (e) {
      return e instanceof Error ? `${e.name}: ${e.message}` : String(e);
    }
    const written = calls.find((c) => c.name === "plugin:clipboard|write_image");
    return written ? pngSize(String(written.args.data)) : "nothing written";
  },
  /** Shows the menu at the pointer; the clipboard answers only when `release` is called. */
  open(x: number, y: number, src: string): void {
    let release: () => void = () => undefined;
    holdClipboard = new Promise<void>((resolve) => (release = resolve));
    page.release = () => release();
    flushSync(() => root.render(<ImageContextMenu menu={{ x, y, src }} onClose={() => root.render(<></>)} />));
  },
  release: () => undefined as void,
};

declare global {
  interface Window {
    imageMenuPage: typeof page;
  }
}
window.imageMenuPage = page;
