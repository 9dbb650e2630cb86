/**
 * The page's side of the page benchmarks (bundled into the page): its host bridge handed to the
 * driver, the pane the list is mounted in, and the waits between steps.
 */

declare global {
  interface Window {
    /** Exposed by the driver: one host call, answered by `dariv-hostd`. */
    darivHostdInvoke(name: string, argsJson: string): Promise<unknown>;
  }
}

/** The one account of the generated inbox the pages list, and its own address. */
export const ACCOUNT = "acct-a";
export const OWN = "me@acct-a.example";

export function bridgeToDriver(): void {
  window.__DARIV_BRIDGE__ = {
    invoke: (name, argsJson) => window.darivHostdInvoke(name, argsJson),
    onEvent: () => undefined,
  };
}

/** A pane the size of the main window's list column, as the list's style sheet expects it. */
export function listPane(): HTMLElement {
  const pane = document.createElement("div");
  pane.id = "pane";
  pane.dataset.ui = "v2";
  pane.style.cssText = "height:760px;width:480px;display:flex;flex-direction:column";
  document.body.appendChild(pane);
  return pane;
}

let windowHost: HTMLElement | null = null;

/** A pane the size of the main window, in place of the last one. */
export function windowPane(): HTMLElement {
  windowHost?.remove();
  windowHost = document.createElement("div");
  windowHost.dataset.ui = "v2";
  windowHost.style.cssText = "height:800px;width:1280px;display:flex;flex-direction:column;position:relative";
  document.body.appendChild(windowHost);
  return windowHost;
}

/** Unmounts what `root` holds and removes the window pane. */
export function removeWindowPane(root: { unmount(): void } | null): void {
  root?.unmount();
  windowHost?.remove();
  windowHost = null;
}

export const frames = (n: number): Promise<void> =>
  new Promise<void>((resolve) => {
    const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  });

/** Polls `check` every 2 ms; gives up after `tries` polls. */
export async function pollUntil(check: () => boolean, what: string, tries: number): Promise<void> {
  for (let i = 0; !check(); i += 1) {
    if (i > tries) throw new Error(`${what} never happened`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

/** What a mounted list exposes to the driver: how many threads it holds, and how to get more. */
export interface PagedProbe {
  count(): number;
  hasMore(): boolean;
  loading(): boolean;
  loadMore(): void;
}

/** Asks for page after page until the list has no more. */
export async function pageInAll(p: PagedProbe, tries: number): Promise<void> {
  while (p.hasMore()) {
    const before = p.count();
    // A list refuses while its last page is still being filled in: ask until it takes.
    await pollUntil(() => {
      if (p.count() > before || !p.hasMore()) return true;
      p.loadMore();
      return false;
    }, "a page", tries);
  }
}

/** Resolves once the frame after the one `check` first held in (watching `root`) has been drawn. */
export function afterPaintOf(root: Node, check: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    // A task posted from an animation frame runs once that frame's rendering is done.
    channel.port1.onmessage = () => resolve(performance.now());
    const painted = () => requestAnimationFrame(() => channel.port2.postMessage(null));
    if (check()) return painted();
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(root, { childList: true, subtree: true });
  });
}

/** Scrolls `s` from the top to its end, `stepPx` a frame; the intervals between animation frames, in ms. */
export async function scrollToEnd(s: HTMLElement, stepPx: number): Promise<number[]> {
  s.scrollTop = 0;
  await frames(10);
  const intervals: number[] = [];
  await new Promise<void>((resolve) => {
    let last: number | null = null;
    const tick = () => {
      const now = performance.now();
      if (last !== null) intervals.push(now - last);
      last = now;
      if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1) return resolve();
      s.scrollTop += stepPx;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return intervals;
}
