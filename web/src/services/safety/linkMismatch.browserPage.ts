/** The link check as a page loads it, for the browser test: the engine's own HTML parser and URL rules. */
import { detectLinkMismatch } from "./linkMismatch";

declare global {
  interface Window {
    detectLinkMismatch?: typeof detectLinkMismatch;
  }
}

window.detectLinkMismatch = detectLinkMismatch;
