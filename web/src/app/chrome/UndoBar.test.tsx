import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../../locales";
import { UndoBar } from "./UndoBar";

beforeEach(() => {
  vi.useFakeTimers();
  i18n.activate("en");
});
afterEach(() => vi.useRealTimers());

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe("UndoBar", () => {
  it("completes once at the end of the countdown, calling the newest onComplete", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<UndoBar durationMs={4000} onUndo={() => {}} onComplete={first} />);
    advance(2000);
    rerender(<UndoBar durationMs={4000} onUndo={() => {}} onComplete={second} />);
    advance(1999);
    expect(second).not.toHaveBeenCalled();
    advance(1);
    advance(10_000);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });

  it("restarts only for a new duration", () => {
    const done = vi.fn();
    const { rerender } = render(<UndoBar durationMs={4000} onUndo={() => {}} onComplete={done} />);
    advance(3000);
    rerender(<UndoBar durationMs={2000} onUndo={() => {}} onComplete={done} />);
    advance(1500);
    expect(done).not.toHaveBeenCalled();
    advance(500);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("never completes once the owner removes it after Undo", () => {
    const done = vi.fn();
    const undo = vi.fn();
    const { unmount } = render(<UndoBar durationMs={4000} onUndo={undo} onComplete={done} />);
    advance(3900);
    fireEvent.click(screen.getByRole("button", { name: /Undo/ }));
    expect(undo).toHaveBeenCalledTimes(1);
    unmount();
    advance(5000);
    expect(done).not.toHaveBeenCalled();
  });

  it("reads as a status with its text, button and key chip", () => {
    render(<UndoBar durationMs={4000} onUndo={() => {}} onComplete={() => {}} />);
    const bar = screen.getByRole("status");
    expect(bar.className).toBe("v2-undo-bar");
    expect(bar.textContent).toBe("Message sentUndoZ");
    expect(bar.querySelector("button")!.className).toBe("v2-btn v2-btn-outline");
  });
});
