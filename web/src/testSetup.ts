import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearBridgeForTests } from "./host";

afterEach(() => {
  cleanup();
  clearBridgeForTests();
  // Browser tests run in Node and have no window of their own.
  if (typeof window !== "undefined") delete window.__DARIV_BRIDGE__;
});
