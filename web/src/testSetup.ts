import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearBridgeForTests } from "./host";

afterEach(() => {
  cleanup();
  clearBridgeForTests();
  delete window.__DARIV_BRIDGE__;
});
