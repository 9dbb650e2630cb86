import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// The computing files share their worker, its module registry and its window (the unit project runs
// without isolation, which saves a process start a file): each file starts on fresh modules of its
// own, real timers, and an empty document and storage, as in a worker of its own.
vi.resetModules();
vi.useRealTimers();
vi.unstubAllGlobals();
vi.unstubAllEnvs();
if (typeof window !== "undefined") {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  window.localStorage?.clear();
  window.sessionStorage?.clear();
}
const { clearBridgeForTests } = await import("./host");

afterEach(() => {
  cleanup();
  clearBridgeForTests();
  // Browser tests run in Node and have no window of their own.
  if (typeof window !== "undefined") delete window.__DARIV_BRIDGE__;
});
