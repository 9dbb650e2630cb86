import { describe, expect, it, vi } from "vitest";
import { createToastHub, type ToastKind } from "./toastHub";

describe("toastHub", () => {
  const hubAt = (ms = 1_700_000_000_000) => createToastHub(() => ms);

  it("keeps the newest five, oldest first, with ids from the clock and a counter", () => {
    const hub = hubAt();
    const ids = [1, 2, 3, 4, 5, 6].map((n) => hub.push({ kind: "info", title: `t${n}` }));
    // All six in one millisecond: only the counter tells them apart.
    expect(ids).toEqual([1, 2, 3, 4, 5, 6].map((n) => `toast-1700000000000-${n}`));
    expect(hub.snapshot().map((t) => t.title)).toEqual(["t2", "t3", "t4", "t5", "t6"]);
  });

  it.each([
    ["mail", 6000],
    ["success", 3500],
    ["info", 4500],
    ["error", 10_000],
    ["update", 9_007_199_254_740_991],
  ] as Array<[ToastKind, number]>)("gives a %s toast %i ms unless it brings its own", (kind, ms) => {
    const hub = hubAt();
    hub.push({ kind, title: "default" });
    hub.push({ kind, title: "own", durationMs: 1234 });
    hub.push({ kind, title: "none", durationMs: 0 });
    expect(hub.snapshot().map((t) => t.durationMs)).toEqual([ms, 1234, 0]);
  });

  it("lets only clear remove an update toast", () => {
    const hub = hubAt();
    const onRestart = () => {};
    const update = hub.push({ kind: "update", title: "Update", updateVersion: "2.1.0", onRestart });
    const error = hub.push({ kind: "error", title: "Failed", body: "why" });
    hub.dismiss(update);
    hub.dismiss(error);
    expect(hub.snapshot()).toEqual([
      { id: update, kind: "update", title: "Update", updateVersion: "2.1.0", onRestart, durationMs: Number.MAX_SAFE_INTEGER },
    ]);
    hub.clear();
    expect(hub.snapshot()).toEqual([]);
  });

  it("answers the same list until it changes, and tells listeners of each change", () => {
    const hub = hubAt();
    const heard = vi.fn();
    const unsubscribe = hub.subscribe(heard);
    const empty = hub.snapshot();
    hub.clear();
    hub.dismiss("toast-0-99");
    expect(hub.snapshot()).toBe(empty);
    expect(heard).not.toHaveBeenCalled();

    const id = hub.push({ kind: "success", title: "Sent" });
    const one = hub.snapshot();
    expect(one).not.toBe(empty);
    expect(hub.snapshot()).toBe(one);
    hub.dismiss("toast-0-99");
    expect(hub.snapshot()).toBe(one);
    hub.dismiss(id);
    expect(hub.snapshot()).toEqual([]);
    expect(heard).toHaveBeenCalledTimes(2);

    unsubscribe();
    hub.push({ kind: "success", title: "Sent" });
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it("keeps a throwing listener from the pusher and from the other listeners", () => {
    const hub = hubAt();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const other = vi.fn();
    hub.subscribe(() => {
      throw new Error("view broke");
    });
    hub.subscribe(other);
    expect(() => hub.push({ kind: "error", title: "x" })).not.toThrow();
    expect(other).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith("[toastHub] listener failed:", expect.any(Error));
  });
});
