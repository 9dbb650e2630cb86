import { describe, expect, it, vi } from "vitest";
import { FakeBridge } from "./fakeBridge";
import { listen, setBridgeForTests, type HostEvent } from "./index";

function withFake(): FakeBridge {
  const fake = new FakeBridge();
  setBridgeForTests(fake);
  return fake;
}

describe("listen", () => {
  it("registers the bridge's one event handler lazily and only once", () => {
    const fake = withFake();
    expect(fake.eventRegistrations).toBe(0);

    listen("a", () => undefined);
    listen("a", () => undefined);
    listen("b", () => undefined);

    expect(fake.eventRegistrations).toBe(1);
  });

  it("fans an event out to every listener of that event and to no other", () => {
    const fake = withFake();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    listen("new-mail", first);
    listen("new-mail", second);
    listen("sync-progress", other);

    fake.emit("new-mail", { accountId: "a1", count: 3 });

    const expected: HostEvent<unknown> = { event: "new-mail", payload: { accountId: "a1", count: 3 } };
    expect(first).toHaveBeenCalledExactlyOnceWith(expected);
    expect(second).toHaveBeenCalledExactlyOnceWith(expected);
    expect(other).not.toHaveBeenCalled();
  });

  it("ignores events that nobody listens to", () => {
    const fake = withFake();
    listen("a", () => undefined);
    expect(() => fake.emit("unheard", null)).not.toThrow();
  });

  it("stops calling a listener after unlisten, leaving the others in place", () => {
    const fake = withFake();
    const kept = vi.fn();
    const removed = vi.fn();
    listen("e", kept);
    const unlisten = listen("e", removed);

    fake.emit("e", 1);
    unlisten();
    fake.emit("e", 2);

    expect(removed.mock.calls).toEqual([[{ event: "e", payload: 1 }]]);
    expect(kept).toHaveBeenCalledTimes(2);
  });

  it("treats each registration of the same callback separately", () => {
    const fake = withFake();
    const cb = vi.fn();
    const unlistenFirst = listen("e", cb);
    listen("e", cb);

    fake.emit("e", null);
    expect(cb).toHaveBeenCalledTimes(2);

    // A second call of the same unlisten must not take away the other registration.
    unlistenFirst();
    unlistenFirst();
    fake.emit("e", null);
    expect(cb).toHaveBeenCalledTimes(3);
  });

  it("hears the event again after every listener left and a new one came", () => {
    const fake = withFake();
    listen("e", () => undefined)();
    const late = vi.fn();
    listen("e", late);
    fake.emit("e", "x");
    expect(late).toHaveBeenCalledOnce();
    expect(fake.eventRegistrations).toBe(1);
  });

  it("keeps calling the other listeners when one throws", () => {
    const fake = withFake();
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const before = vi.fn();
    const after = vi.fn();
    listen("e", before);
    listen("e", () => {
      throw new Error("listener bug");
    });
    listen("e", after);

    expect(() => fake.emit("e", 7)).not.toThrow();

    expect(before).toHaveBeenCalledOnce();
    expect(after).toHaveBeenCalledOnce();
    expect(consoleError).toHaveBeenCalledOnce();
  });

  it("delivers the current event to every listener even if one unlistens another meanwhile", () => {
    const fake = withFake();
    const second = vi.fn();
    let unlistenSecond: () => void = () => undefined;
    listen("e", () => unlistenSecond());
    unlistenSecond = listen("e", second);

    fake.emit("e", "first");
    fake.emit("e", "second");

    expect(second.mock.calls).toEqual([[{ event: "e", payload: "first" }]]);
  });

  it("accepts listeners without a host bridge and never calls them", () => {
    setBridgeForTests(undefined);
    const cb = vi.fn();
    const unlisten = listen("e", cb);
    expect(() => unlisten()).not.toThrow();
    expect(cb).not.toHaveBeenCalled();
  });
});
