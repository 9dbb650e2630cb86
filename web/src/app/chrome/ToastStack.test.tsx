import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastHub, type ToastInput } from "../../core/toastHub";
import { i18n } from "../../locales";
import { ToastStack } from "./ToastStack";

beforeEach(() => {
  vi.useFakeTimers();
  toastHub.clear();
  i18n.activate("en");
});

afterEach(() => {
  act(() => toastHub.clear());
  vi.useRealTimers();
});

const push = (toast: ToastInput) => act(() => void toastHub.push(toast));
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const toasts = () => Array.from(document.querySelectorAll<HTMLElement>(".v2-toast"));
const titles = () => Array.from(document.querySelectorAll(".v2-toast-sender")).map((el) => el.textContent);

describe("ToastStack", () => {
  it("renders nothing without toasts, then the stack oldest first with its live region", () => {
    const { container } = render(<ToastStack />);
    expect(container.innerHTML).toBe("");
    push({ kind: "info", title: "first" });
    push({ kind: "success", title: "second" });
    const stack = container.querySelector(".v2-toast-stack")!;
    expect([stack.getAttribute("aria-live"), stack.getAttribute("aria-atomic")]).toEqual(["polite", "false"]);
    expect(titles()).toEqual(["first", "second"]);
  });

  it("a 3000 ms toast starts leaving at 2800 ms and is gone at 3000 ms", () => {
    render(<ToastStack />);
    push({ kind: "success", title: "Saved", durationMs: 3000 });
    advance(2799);
    expect(toasts()[0]!.classList.contains("is-leaving")).toBe(false);
    advance(1);
    expect(toasts()[0]!.classList.contains("is-leaving")).toBe(true);
    advance(199);
    expect(titles()).toEqual(["Saved"]);
    advance(1);
    expect(toasts()).toEqual([]);
  });

  it("each toast keeps its own clock, and one posted later outlives an earlier one", () => {
    render(<ToastStack />);
    push({ kind: "info", title: "a", durationMs: 1000 });
    advance(500);
    push({ kind: "info", title: "b", durationMs: 1000 });
    advance(500);
    expect(titles()).toEqual(["b"]);
    advance(500);
    expect(titles()).toEqual([]);
  });

  it("a sixth toast pushes out the oldest", () => {
    render(<ToastStack />);
    for (let i = 1; i <= 6; i += 1) push({ kind: "info", title: `t${i}` });
    expect(titles()).toEqual(["t2", "t3", "t4", "t5", "t6"]);
  });

  it("a lifetime too long for a timer keeps the toast instead of dropping it at once", () => {
    render(<ToastStack />);
    push({ kind: "info", title: "sticky", durationMs: Number.MAX_SAFE_INTEGER });
    advance(60_000);
    expect(titles()).toEqual(["sticky"]);
    expect(toasts()[0]!.classList.contains("is-leaving")).toBe(false);
  });
});

describe("MailToast", () => {
  function mailToast(more: Partial<ToastInput> = {}) {
    const onClick = vi.fn();
    const onArchive = vi.fn();
    if (!document.querySelector("[data-testid=stack]")) render(<div data-testid="stack"><ToastStack /></div>);
    push({ kind: "mail", title: "Anna Berg", body: "Lunch?", fromAddress: "anna@x.se", accountId: "a1", onClick, onArchive, ...more });
    return { onClick, onArchive, toast: toasts()[0]! };
  }

  it("shows sender, subject and avatar, and a click opens the conversation and dismisses", () => {
    const { onClick, toast } = mailToast();
    expect(toast.className).toBe("v2-toast v2-toast-mail");
    expect(toast.getAttribute("role")).toBe("status");
    expect(toast.querySelector(".v2-avatar.v2-avatar-sm")?.textContent).toBe("AB");
    expect(titles()).toEqual(["Anna Berg"]);
    expect(toast.querySelector(".v2-toast-subject")?.textContent).toBe("Lunch?");
    fireEvent.click(screen.getByText("Lunch?"));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([]);
  });

  it("the archive button archives without opening; close dismisses without either", () => {
    const { onClick, onArchive } = mailToast();
    const archive = screen.getByRole("button", { name: "Archive" });
    expect(archive.getAttribute("title")).toBe("Archive");
    fireEvent.click(archive);
    expect([onArchive.mock.calls.length, onClick.mock.calls.length, toasts().length]).toEqual([1, 0, 0]);

    const second = mailToast();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect([second.onArchive.mock.calls.length, second.onClick.mock.calls.length, toasts().length]).toEqual([0, 0, 0]);
  });

  it("has no archive button without an archive action, and lives 6000 ms by default", () => {
    mailToast({ onArchive: undefined });
    expect(screen.queryByRole("button", { name: "Archive" })).toBeNull();
    advance(5999);
    expect(toasts()).toHaveLength(1);
    advance(1);
    expect(toasts()).toHaveLength(0);
  });
});

describe("SystemToast", () => {
  // kind, role, data-kind, icon, body wraps
  const KINDS: Array<[ToastInput["kind"], string, string, string, boolean]> = [
    ["error", "alert", "error", "lucide-circle-alert", true],
    ["success", "status", "success", "lucide-circle-check", false],
    ["info", "status", "info", "lucide-info", false],
  ];

  it.each(KINDS)("%s: role %s, its colour, icon and line breaking", (kind, role, tone, icon, wraps) => {
    render(<ToastStack />);
    push({ kind, title: "Title", body: "Body" });
    const toast = toasts()[0]!;
    expect(toast.className).toBe("v2-toast v2-toast-system");
    expect([toast.getAttribute("role"), toast.dataset.kind]).toEqual([role, tone]);
    expect(toast.querySelector(".v2-toast-icon")?.classList.contains(icon)).toBe(true);
    expect(toast.querySelector(".v2-toast-subject")!.classList.contains("is-wrapping")).toBe(wraps);
  });

  it("a click on the text runs the action and keeps the toast; close dismisses it", () => {
    const onClick = vi.fn();
    render(<ToastStack />);
    push({ kind: "success", title: "Archived", body: "Click to undo", onClick });
    const text = document.querySelector(".v2-toast-text")!;
    expect(text.classList.contains("is-clickable")).toBe(true);
    fireEvent.click(screen.getByText("Click to undo"));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(toasts()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(toasts()).toHaveLength(0);
  });

  it("shows no pointer without an action", () => {
    render(<ToastStack />);
    push({ kind: "info", title: "Note" });
    expect(document.querySelector(".v2-toast-text")!.classList.contains("is-clickable")).toBe(false);
  });
});

describe("UpdateToast", () => {
  function updateToast(onRestart: () => Promise<void>) {
    render(<ToastStack />);
    push({ kind: "update", title: "Update available", body: "Dariv v2.1.0", updateVersion: "2.1.0", onRestart });
    return () => toasts()[0]!;
  }
  const lines = (toast: HTMLElement) =>
    [toast.querySelector(".v2-toast-sender")?.textContent, toast.querySelector(".v2-toast-subject")?.textContent ?? null];
  const flush = () => act(async () => {});

  it("offers the restart, has no close button and never times out", () => {
    const toast = updateToast(() => new Promise(() => {}));
    expect(toast().getAttribute("title")).toBe("Click to restart and update");
    expect([toast().getAttribute("role"), toast().getAttribute("aria-live"), toast().dataset.kind]).toEqual(["status", "polite", "update"]);
    expect(lines(toast())).toEqual(["Restart to update Dariv v2.1.0", "Click to install and restart"]);
    expect(toast().querySelector(".lucide-rotate-cw")).not.toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    advance(24 * 3600_000);
    expect(toasts()).toHaveLength(1);
  });

  it("installs once however often it is clicked, and shows its progress", async () => {
    const onRestart = vi.fn(() => new Promise<void>(() => {}));
    const toast = updateToast(onRestart);
    fireEvent.click(toast());
    await flush();
    fireEvent.click(toast());
    await flush();
    expect(onRestart).toHaveBeenCalledTimes(1);
    expect(lines(toast())).toEqual(["Installing v2.1.0…", null]);
    expect(toast().getAttribute("title")).toBe("Downloading and installing…");
    expect(toast().querySelector(".v2-toast-icon.is-spinning")).not.toBeNull();
  });

  it("a rejected restart shows the failure with its text, and a click retries", async () => {
    const onRestart = vi
      .fn<() => Promise<void>>()
      .mockRejectedValueOnce(new Error("Signature mismatch"))
      .mockRejectedValueOnce("disk full")
      .mockReturnValue(new Promise(() => {}));
    const toast = updateToast(onRestart);
    fireEvent.click(toast());
    await flush();
    expect(lines(toast())).toEqual(["Update failed", "Signature mismatch, click to try again"]);
    expect(toast().querySelector(".v2-toast-subject")!.className).toBe("v2-toast-subject is-wrapping is-error");
    expect(toast().getAttribute("title")).toBe("Click to restart and update");

    fireEvent.click(toast());
    await flush();
    // A host error arrives as a bare string.
    expect(lines(toast())).toEqual(["Update failed", "disk full, click to try again"]);

    fireEvent.click(toast());
    expect(lines(toast())).toEqual(["Installing v2.1.0…", null]);
    await flush();
    expect(onRestart).toHaveBeenCalledTimes(3);
    expect(toasts()).toHaveLength(1);
  });
});
