/**
 * The page side of a browser test whose host is the test's own: host calls go to
 * `window.__host`, which the test exposes and hands to `dariv-hostd` (or answers itself), and the
 * view under test sits in a main-window root as the application mounts it.
 */
import { createRoot, type Root } from "react-dom/client";
import { setBridgeForTests, type DarivBridge } from "../host";
import { activateCatalogue } from "../locales";

declare global {
  interface Window {
    __host?: (name: string, argsJson: string) => Promise<unknown>;
  }
}

/** A page's own answer to a host call, or undefined to pass the call on to the test. */
export type LocalHostAnswer = (name: string, argsJson: string) => Promise<unknown> | undefined;

/** Routes every host call to the test, after the page's own `answer` has had its say. */
export function routeHostCallsToTest(answer?: LocalHostAnswer): void {
  const bridge: DarivBridge = {
    invoke(name: string, argsJson: string) {
      const local = answer?.(name, argsJson);
      if (local) return local;
      if (!window.__host) return Promise.reject("no host");
      return window.__host(name, argsJson);
    },
    onEvent() {},
  };
  setBridgeForTests(bridge);
}

/** Routes every host call to the test, shows English, and gives a full-window main-window root. */
export function mountOnTestHost(): { container: HTMLDivElement; root: Root } {
  routeHostCallsToTest();
  activateCatalogue("en");
  const container = document.createElement("div");
  container.dataset.ui = "v2";
  container.style.cssText = "position:fixed;inset:0;background:var(--v2-bg)";
  document.body.appendChild(container);
  return { container, root: createRoot(container) };
}
