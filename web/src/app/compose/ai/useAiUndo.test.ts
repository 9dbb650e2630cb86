import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAiUndo } from "./useAiUndo";

describe("AI undo offer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("restarts the lifetime when a newer change replaces the offer", () => {
    const { result } = renderHook(() => useAiUndo());
    act(() => result.current.capture("<p>one</p>", "AI förkortade texten"));
    act(() => void vi.advanceTimersByTime(50_000));
    act(() => result.current.capture("<p>two</p>", "AI utökade texten"));
    // The first offer's timer would have fired here.
    act(() => void vi.advanceTimersByTime(59_000));
    expect(result.current.state).toEqual({ snapshot: "<p>two</p>", label: "AI utökade texten" });
    act(() => void vi.advanceTimersByTime(1_000));
    expect(result.current.state).toBeNull();
  });

  it("takes the host's lifetime, and a cleared offer leaves no timer behind", () => {
    const { result } = renderHook(() => useAiUndo(5_000));
    act(() => result.current.capture("<p>a</p>", "x"));
    act(() => result.current.noteUserEdit());
    expect(result.current.state).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
    act(() => result.current.capture("<p>a</p>", "x"));
    act(() => void vi.advanceTimersByTime(5_000));
    expect(result.current.state).toBeNull();
  });

  it("stops its timer when the composer goes away", () => {
    const { result, unmount } = renderHook(() => useAiUndo());
    act(() => result.current.capture("<p>a</p>", "x"));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
