import { act, render, renderHook, screen } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../../stores/uiStore";
import type { SyncProgress, SyncStatus as SyncEvent, SyncStatusListener } from "../../sync/syncManager";
import {
  useConnectionStatus,
  useConnectionStatusOf,
  useConnectionStatusSource,
  useSyncStatus,
  type ConnectionStatusSource,
  type SyncStatus,
} from "./useConnectionStatus";

// The sync manager's listener list is the seam: a real sync cannot be made to stop at a phase.
const listeners = new Set<SyncStatusListener>();
vi.mock("../../sync/syncManager", () => ({
  onSyncStatus: (listener: SyncStatusListener) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
}));

const T0 = Date.UTC(2026, 11, 16, 13, 30);

function emit(status: SyncEvent, progress?: SyncProgress): void {
  act(() => {
    for (const l of listeners) l("acc", status, progress, status === "error" ? "Connection refused" : undefined);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
  useUiStore.setState({ isOnline: true });
});

afterEach(() => {
  vi.useRealTimers();
  listeners.clear();
});

describe("useConnectionStatus", () => {
  it.each<{ progress: SyncProgress; shown: SyncStatus }>([
    { progress: { phase: "labels", current: 0, total: 0 }, shown: { kind: "syncing", progress: 0.1, note: "Hämtar etiketter…" } },
    { progress: { phase: "threads", current: 3, total: 12 }, shown: { kind: "syncing", progress: 0.25, note: "Bygger konversationer…" } },
    { progress: { phase: "messages", current: 40, total: 20 }, shown: { kind: "syncing", progress: 1, note: "Hämtar meddelanden…" } },
    { progress: { phase: "inbox_ready", current: 1, total: 4 }, shown: { kind: "syncing", progress: 0.25, note: "Inkorgen redo" } },
    { progress: { phase: "done", current: 5, total: 5 }, shown: { kind: "syncing", progress: 1 } },
  ])("shows $progress.phase at $progress.current of $progress.total", ({ progress, shown }) => {
    const { result } = renderHook(() => useConnectionStatus());
    emit("syncing", progress);
    expect(result.current).toEqual(shown);
  });

  it("starts as never synced and keeps the last good sync through an error", () => {
    const { result } = renderHook(() => useSyncStatus());
    expect(result.current).toEqual({ kind: "online", lastSyncedAt: 0 });

    emit("syncing", { phase: "messages", current: 1, total: 2 });
    emit("error");
    expect(result.current).toEqual({ kind: "online", lastSyncedAt: 0 });

    emit("done");
    vi.setSystemTime(T0 + 60_000);
    emit("syncing", { phase: "messages", current: 1, total: 2 });
    emit("error");
    expect(result.current).toEqual({ kind: "online", lastSyncedAt: T0 });

    // Already online: an error of another account's sync changes nothing.
    emit("error");
    expect(result.current).toEqual({ kind: "online", lastSyncedAt: T0 });
  });

  it("is offline since the moment the connection went, whatever the sync reports meanwhile", () => {
    const { result } = renderHook(() => useConnectionStatus());
    vi.setSystemTime(T0 + 5_000);
    act(() => useUiStore.setState({ isOnline: false }));
    emit("syncing", { phase: "labels", current: 0, total: 3 });
    expect(result.current).toEqual({ kind: "offline", since: T0 + 5_000 });

    act(() => useUiStore.setState({ isOnline: true }));
    expect(result.current).toEqual({ kind: "syncing", progress: 0.1, note: "Hämtar etiketter…" });

    vi.setSystemTime(T0 + 9_000);
    act(() => useUiStore.setState({ isOnline: false }));
    expect(result.current).toEqual({ kind: "offline", since: T0 + 9_000 });
  });

  it("draws again only when the indicator's phase or whole percent changes", () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useConnectionStatus();
    });
    emit("syncing", { phase: "messages", current: 250, total: 1000 });
    const drawn = renders;
    emit("syncing", { phase: "messages", current: 252, total: 1000 });
    emit("syncing", { phase: "messages", current: 254, total: 1000 });
    expect(renders).toBe(drawn);
    expect(result.current).toEqual({ kind: "syncing", progress: 0.25, note: "Hämtar meddelanden…" });
    emit("syncing", { phase: "messages", current: 256, total: 1000 });
    expect(result.current).toEqual({ kind: "syncing", progress: 0.256, note: "Hämtar meddelanden…" });
    emit("syncing", { phase: "inbox_ready", current: 256, total: 1000 });
    expect(result.current).toEqual({ kind: "syncing", progress: 0.256, note: "Inkorgen redo" });
    expect(renders).toBe(drawn + 2);
  });

  it("draws its readers again on a report, not the component that keeps the source", () => {
    let ownerRenders = 0;
    function Reader({ source }: { source: ConnectionStatusSource }) {
      const status = useConnectionStatusOf(source);
      return createElement("output", null, status.kind === "syncing" ? `${Math.round(status.progress * 100)}%` : status.kind);
    }
    function Owner() {
      ownerRenders += 1;
      return createElement(Reader, { source: useConnectionStatusSource() });
    }
    render(createElement(Owner));
    const drawn = ownerRenders;
    emit("syncing", { phase: "messages", current: 250, total: 1000 });
    expect(screen.getByRole("status").textContent).toBe("25%");
    emit("done");
    expect(screen.getByRole("status").textContent).toBe("online");
    act(() => useUiStore.setState({ isOnline: false }));
    expect(screen.getByRole("status").textContent).toBe("offline");
    expect(ownerRenders).toBe(drawn);
  });

  it("stops listening when it unmounts", () => {
    const { unmount } = renderHook(() => useConnectionStatus());
    expect(listeners.size).toBe(1);
    unmount();
    expect(listeners.size).toBe(0);
  });
});
