/**
 * The card body benchmark's page: the card pipeline as the main window runs it, and the floor it
 * is measured against, `DOMParser` parsing the same HTML and nothing else. Timing happens here,
 * in the page, so that the driver's round trips are not counted.
 */
import { renderCardBody } from "../src/app/reading/cardBody";
import { sanitizeMailFragment, serializeFragment } from "../src/kit/sanitize/sanitizeHtml";

declare global {
  interface Window {
    cardBodyBench: typeof api;
  }
}

let sink = 0;

const api = {
  /**
   * Milliseconds per message of the pipeline ("ours"), the bare parse ("floor") or the sanitiser
   * alone, parse and serialisation included (for reading the figure), `runs` samples,
   * each the mean of `batch` messages: the page's clock ticks in a tenth of a millisecond, too
   * coarse for one small message.
   */
  time(which: "ours" | "floor" | "sanitiser", html: string, dark: boolean, images: Array<[string, string]>, runs: number, batch: number): number[] {
    const inlineImages = new Map(images);
    const out: number[] = [];
    for (let i = 0; i < runs; i += 1) {
      const start = performance.now();
      for (let j = 0; j < batch; j += 1) {
        if (which === "ours") {
          sink += renderCardBody({ bodyHtml: html, showQuoted: false, inlineImages, dark, remoteAllowed: false }).html.length;
        } else if (which === "sanitiser") {
          sink += serializeFragment(sanitizeMailFragment(html)).length;
        } else {
          sink += new DOMParser().parseFromString(html, "text/html").body.childElementCount;
        }
      }
      out.push((performance.now() - start) / batch);
    }
    return out;
  },
  /** What the pipeline made of one body, so the driver can check the work was real. */
  check(html: string, dark: boolean): { length: number; heldBack: number; hadQuoted: boolean } {
    const r = renderCardBody({ bodyHtml: html, showQuoted: false, inlineImages: new Map(), dark, remoteAllowed: false });
    return { length: r.html.length, heldBack: r.heldBack, hadQuoted: r.hadQuoted };
  },
  sink: () => sink,
};

window.cardBodyBench = api;
