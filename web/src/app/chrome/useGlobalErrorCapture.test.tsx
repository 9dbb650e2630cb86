import { renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { debugLog } from "../../core/debugLog";
import { useErrorCapture, useGlobalErrorCapture } from "./useGlobalErrorCapture";

// jsdom has no PromiseRejectionEvent; the listener reads only `reason`, so a plain event carries it.
function rejection(reason: unknown): Event {
  const event = new Event("unhandledrejection", { cancelable: true });
  Object.defineProperty(event, "reason", { value: reason });
  return event;
}

function errorWithStack(message: string, lines: number): Error {
  const error = new Error(message);
  error.stack = [`Error: ${message}`, ...Array.from({ length: lines - 1 }, (_, i) => `    at frame${i + 1} (app.js:${i + 1}:1)`)].join("\n");
  return error;
}

const logged = () => debugLog.snapshot().map(({ kind, label, data }) => ({ kind, label, data }));

beforeEach(() => {
  debugLog.clear();
  vi.spyOn(console, "info").mockImplementation(() => {});
});

describe("useGlobalErrorCapture", () => {
  it("is the same hook under both names", () => {
    expect(useErrorCapture).toBe(useGlobalErrorCapture);
  });

  it("logs an uncaught error with where it happened and leaves the browser's handling alone", () => {
    renderHook(() => useGlobalErrorCapture());
    const event = new ErrorEvent("error", { message: "Uncaught TypeError: x is undefined", filename: "app.js", lineno: 12, colno: 7, cancelable: true });
    window.dispatchEvent(event);
    expect(logged()).toEqual([
      { kind: "error", label: "Uncaught: Uncaught TypeError: x is undefined", data: { filename: "app.js", lineno: 12, colno: 7 } },
    ]);
    expect(event.defaultPrevented).toBe(false);
  });

  const tenLineStack = errorWithStack("fetch failed", 10);
  const stackless = new Error("no stack here");
  delete (stackless as { stack?: string }).stack;
  it.each([
    ["a text reason, without a stack", "quota exceeded", "quota exceeded", {}],
    ["an Error with a ten-line stack, keeping five", tenLineStack, "fetch failed", { stack: tenLineStack.stack!.split("\n").slice(0, 5).join("\n") }],
    ["an Error with a two-line stack, whole", errorWithStack("short", 2), "short", { stack: "Error: short\n    at frame1 (app.js:1:1)" }],
    ["an Error without a stack", stackless, "no stack here", {}],
    ["a number", 404, "404", {}],
    ["an object without a prototype, which has no text of its own", Object.create(null), "[object Object]", {}],
  ])("logs an unhandled rejection of %s", (_case, reason, text, data) => {
    renderHook(() => useGlobalErrorCapture());
    const event = rejection(reason);
    window.dispatchEvent(event);
    expect(logged()).toEqual([{ kind: "error", label: `Unhandled promise rejection: ${text}`, data }]);
    expect(event.defaultPrevented).toBe(false);
  });

  it("stops listening at unmount", () => {
    const { unmount } = renderHook(() => useGlobalErrorCapture());
    unmount();
    window.dispatchEvent(new ErrorEvent("error", { message: "late" }));
    window.dispatchEvent(rejection("late"));
    expect(logged()).toEqual([]);
  });
});
