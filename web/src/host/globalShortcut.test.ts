import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "./fakeBridge";
import { register, unregister, unregisterAll } from "./globalShortcut";
import { clearBridgeForTests, setBridgeForTests } from "./index";

afterEach(() => clearBridgeForTests());

describe("global shortcuts", () => {
  it("routes the host's presses to the handler of their combination until it is unregistered", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);
    const compose = vi.fn();
    const other = vi.fn();
    await register("CmdOrCtrl+Shift+M", compose);
    await register("CmdOrCtrl+Shift+K", other);
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+M", state: "Pressed" });
    expect(compose).toHaveBeenCalledWith({ shortcut: "CmdOrCtrl+Shift+M", state: "Pressed" });
    expect(other).not.toHaveBeenCalled();

    await unregister("CmdOrCtrl+Shift+M");
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+M", state: "Pressed" });
    expect(compose).toHaveBeenCalledTimes(1);
    await unregisterAll();
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+K", state: "Pressed" });
    expect(other).not.toHaveBeenCalled();
    expect(fake.calls.map((c) => c.name)).toEqual([
      "plugin:global-shortcut|register",
      "plugin:global-shortcut|register",
      "plugin:global-shortcut|unregister",
      "plugin:global-shortcut|unregister_all",
    ]);
  });

  it("keeps no handler when the host refuses the combination", async () => {
    const fake = new FakeBridge().handle("plugin:global-shortcut|register", () => {
      throw "global shortcuts are not supported in this session (wayland)";
    });
    setBridgeForTests(fake);
    const handler = vi.fn();
    await expect(register("CmdOrCtrl+Shift+M", handler)).rejects.toBe(
      "global shortcuts are not supported in this session (wayland)",
    );
    fake.emit("global-shortcut", { shortcut: "CmdOrCtrl+Shift+M", state: "Pressed" });
    expect(handler).not.toHaveBeenCalled();
  });
});
