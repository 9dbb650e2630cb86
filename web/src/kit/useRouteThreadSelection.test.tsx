import { createMemoryHistory, RouterContextProvider } from "@tanstack/react-router";
import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { closeThread, createAppRouter, navigateToView, openThread } from "../shell/router";
import { registerThreadNavigation } from "../stores/threadNavigation";
import { useThreadStore } from "../stores/threadStore";
import { useRouteThreadSelection } from "./useRouteThreadSelection";

function Root() {
  useRouteThreadSelection();
  return null;
}

async function mountAt(path: string) {
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  await router.load();
  const view = render(
    <RouterContextProvider router={router}>
      <Root />
    </RouterContextProvider>,
  );
  return { router, view };
}

const selected = () => useThreadStore.getState().selectedThreadId;

afterEach(() => {
  registerThreadNavigation(null);
  useThreadStore.setState({ selectedThreadId: null, selectedThreadIds: new Set() });
});

describe("useRouteThreadSelection", () => {
  it("selects the thread a route opens and clears the selection when the route leaves it", async () => {
    await mountAt("/mail/inbox");
    expect(selected()).toBeNull();

    await act(() => openThread("t1"));
    expect(selected()).toBe("t1");

    await act(() => openThread("t2"));
    expect(selected()).toBe("t2");

    await act(() => closeThread());
    expect(selected()).toBeNull();

    await act(() => navigateToView("inbox", { threadId: "t3" }));
    expect(selected()).toBe("t3");
    await act(() => navigateToView("calendar"));
    expect(selected()).toBeNull();
  });

  it("takes up the thread of the route it starts on", async () => {
    await mountAt("/label/L/thread/t9");
    expect(selected()).toBe("t9");
  });

  it("leaves a multi-selection alone while the route's thread stays the same", async () => {
    await mountAt("/mail/inbox/thread/t1");
    useThreadStore.setState({ selectedThreadIds: new Set(["t1", "t4"]) });
    await act(() => navigateToView("inbox", { threadId: "t1", category: "Social" }));
    expect([...useThreadStore.getState().selectedThreadIds]).toEqual(["t1", "t4"]);
  });

  it("stops following the route when its user goes", async () => {
    const { view } = await mountAt("/mail/inbox");
    view.unmount();
    await openThread("t1");
    expect(selected()).toBeNull();
  });

  it("does nothing without a router above it", () => {
    expect(() => render(<Root />)).not.toThrow();
  });
});
