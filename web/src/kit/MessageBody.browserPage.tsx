/**
 * A page for `MessageBody`'s browser tests: one body at a time, driven through
 * `window.messageBodyPage`. Host calls go to the test's host through `window.__host`, except the
 * opener's, which are recorded here: a test must not start the system's browser.
 */
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { useUiStore, type Theme } from "../stores/uiStore";
import { MessageBody, type MessageBodyProps } from "./MessageBody";
import { routeHostCallsToTest } from "../testing/testHostPage";

declare global {
  interface Window {
    messageBodyPage: typeof messageBodyPage;
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

const opened: string[] = [];
routeHostCallsToTest((name, argsJson) => {
  if (!name.startsWith("plugin:opener|")) return undefined;
  opened.push((JSON.parse(argsJson) as { url: string }).url);
  return Promise.resolve(null);
});

const container = document.createElement("div");
container.style.width = "600px";
document.body.appendChild(container);
const root = createRoot(container);
let generation = 0;

const messageBodyPage = {
  /** Shows a new body (a fresh view: nothing released). */
  show(props: MessageBodyProps, theme: Theme = "light"): void {
    useUiStore.setState({ theme });
    generation += 1;
    flushSync(() => root.render(<MessageBody key={generation} {...props} />));
  },
  opened,
  frameDocument(): Document {
    return document.querySelector("iframe")!.contentDocument!;
  },
  frames(count: number): Promise<void> {
    return new Promise((resolve) => {
      const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(count);
    });
  },
};

window.messageBodyPage = messageBodyPage;
