import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge } from "./fakeBridge";
import { clearBridgeForTests, setBridgeForTests } from "./index";
import { currentLabel } from "./windows";

afterEach(() => clearBridgeForTests());

const labelCalls = (fake: FakeBridge) => fake.calls.filter((c) => c.name === "plugin:window|current").length;

describe("the window's own label", () => {
  it("is asked of the host once for the page, again after a failed answer, and afresh from another host", async () => {
    const answers: Array<() => string> = [
      () => {
        throw "window plugin busy";
      },
      () => "main",
    ];
    const fake = new FakeBridge().handle("plugin:window|current", () => answers.shift()!());
    setBridgeForTests(fake);

    await expect(currentLabel()).rejects.toBe("window plugin busy");
    await expect(Promise.all([currentLabel(), currentLabel()])).resolves.toEqual(["main", "main"]);
    await expect(currentLabel()).resolves.toBe("main");
    expect(labelCalls(fake)).toBe(2);

    const other = new FakeBridge().handle("plugin:window|current", () => "compose-1");
    setBridgeForTests(other);
    await expect(currentLabel()).resolves.toBe("compose-1");
    expect(labelCalls(other)).toBe(1);
  });
});
