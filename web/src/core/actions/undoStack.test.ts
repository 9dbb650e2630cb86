import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setQueueEnvironmentForTests } from "../queue/environment";
import { held } from "../../testing/actionTestKit";
import { resetUndoStackForTests, undoStack, UndoStepWithdrawn } from "./undoStack";

let nowMs = 1_000_000;

beforeEach(() => {
  nowMs = 1_000_000;
  setQueueEnvironmentForTests({ now: () => nowMs });
  resetUndoStackForTests();
});
afterEach(() => setQueueEnvironmentForTests(null));

const ok = () => vi.fn(() => Promise.resolve());

describe("undoStack", () => {
  it("undoes the newest entry first, each once", async () => {
    const first = ok();
    const second = ok();
    undoStack.push("Archived", first);
    undoStack.push("Deleted", second);

    expect(await undoStack.tryUndo()).toEqual({ ran: true, label: "Deleted" });
    expect(await undoStack.tryUndo()).toEqual({ ran: true, label: "Archived" });
    expect(await undoStack.tryUndo()).toEqual({ ran: false });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    { age: 30_000, result: { ran: true, label: "Archived" }, runs: 1 },
    { age: 31_000, result: { ran: false }, runs: 0 },
  ])("an entry $age ms old: $result", async ({ age, result, runs }) => {
    const run = ok();
    undoStack.push("Archived", run);
    nowMs += age;

    expect(await undoStack.tryUndo()).toEqual(result);
    expect(run).toHaveBeenCalledTimes(runs);
    expect(undoStack.size()).toBe(0);
  });

  it("keeps the last ten entries", async () => {
    const runs = Array.from({ length: 11 }, (_, i) => {
      const run = ok();
      undoStack.push(`change ${i}`, run);
      return run;
    });

    expect(undoStack.size()).toBe(10);
    while ((await undoStack.tryUndo()).ran);
    expect(runs.map((r) => r.mock.calls.length)).toEqual([0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]);
  });

  it("answers the label of a run that failed, and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    undoStack.push("Archived", () => Promise.reject(new Error("offline")));

    expect(await undoStack.tryUndo()).toEqual({ ran: false, label: "Archived" });
    expect(warn).toHaveBeenCalledWith("[undoStack] undo failed:", new Error("offline"));
  });

  it("runs two undos one after the other, the second only after the first has ended", async () => {
    const slow = held();
    const order: string[] = [];
    undoStack.push("older", async () => {
      order.push("older");
    });
    undoStack.push("newer", async () => {
      order.push("newer started");
      await slow.promise;
      order.push("newer ended");
    });

    const a = undoStack.tryUndo();
    const b = undoStack.tryUndo();
    await vi.waitFor(() => expect(order).toEqual(["newer started"]));
    await new Promise((r) => setTimeout(r, 5));
    expect(order).toEqual(["newer started"]);
    slow.reject(new Error("failed"));

    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await a).toEqual({ ran: false, label: "newer" });
    expect(await b).toEqual({ ran: true, label: "older" });
    expect(order).toEqual(["newer started", "older"]);
  });

  it.each([
    {
      name: "taken out by its id",
      newer: () => Promise.resolve(),
      withdraw: (id: number) => expect([undoStack.remove(id), undoStack.remove(id)]).toEqual([true, false]),
    },
    { name: "whose run withdraws it", newer: () => Promise.reject(new UndoStepWithdrawn()), withdraw: () => undefined },
  ])("a step $name gives way to the one before it", async ({ newer, withdraw }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const older = ok();
    undoStack.push("Deleted", older);
    const newerRun = vi.fn(newer);
    const id = undoStack.push("Archived", newerRun);
    withdraw(id);

    expect(await undoStack.tryUndo()).toEqual({ ran: true, label: "Deleted" });
    expect(older).toHaveBeenCalledTimes(1);
    expect(await undoStack.tryUndo()).toEqual({ ran: false });
    expect(warn).not.toHaveBeenCalled();
  });

  it("answers a new id for every step", () => {
    const ids = [undoStack.push("a", ok()), undoStack.push("b", ok())];
    expect(new Set(ids).size).toBe(2);
  });

  it("clears", async () => {
    undoStack.push("Archived", ok());
    undoStack.clear();
    expect(undoStack.size()).toBe(0);
    expect(await undoStack.tryUndo()).toEqual({ ran: false });
  });
});
