import { act, render, screen } from "@testing-library/react";
import { lazy, type ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { PageBoundary } from "./PageBoundary";
import { retryablePage } from "./router";

describe("PageBoundary", () => {
  it("shows the loading view while the page's module arrives, then the page", async () => {
    let arrive: (page: { default: () => ReactElement }) => void = () => undefined;
    const Page = lazy(() => new Promise<{ default: () => ReactElement }>((resolve) => (arrive = resolve)));
    await act(async () => {
      render(
        <PageBoundary name="TasksPage" loading={<p>Loading tasks...</p>}>
          <Page />
        </PageBoundary>,
      );
    });
    expect(screen.getByText("Loading tasks...")).toBeTruthy();
    await act(async () => arrive({ default: () => <h1>Tasks</h1> }));
    expect(screen.getByText("Tasks")).toBeTruthy();
  });

  it("catches a page module that fails to load in the page's own boundary", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new TypeError("Failed to fetch dynamically imported module: /assets/SettingsPage.js");
    const Page = lazy(() => Promise.reject(failure));
    await act(async () => {
      render(
        <>
          <PageBoundary name="SettingsPage" loading={<p>Loading settings...</p>}>
            <Page />
          </PageBoundary>
          <p>title bar</p>
        </>,
      );
    });

    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain(failure.message);
    expect(screen.getByText("title bar")).toBeTruthy();
    expect(consoleError.mock.calls.filter((call) => call[0] === "[ErrorBoundary: SettingsPage]").map((call) => call[1])).toEqual([
      failure,
    ]);
  });

  it("loads a page again on \"Try again\" after its module failed once", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    // Fails until the network is back: React may try a failed render again on its own first.
    let online = false;
    const load = vi.fn(async () => {
      if (!online) throw new TypeError("Failed to fetch dynamically imported module");
      return () => <h1>Settings</h1>;
    });
    const Page = retryablePage(load);
    await act(async () => {
      render(
        <PageBoundary name="SettingsPage" loading={<p>Loading settings...</p>} onRetry={Page.retry}>
          <Page />
        </PageBoundary>,
      );
    });
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    online = true;
    await act(async () => screen.getByRole("button", { name: /Try again/ }).click());
    expect(screen.getByText("Settings")).toBeTruthy();
  });

  it("draws a page whose module arrived before it is drawn at once, without its loading view", async () => {
    const load = vi.fn(async () => () => <h1>Frame</h1>);
    const Page = retryablePage(load);
    Page.preload();
    await act(async () => undefined);
    const { container } = render(
      <PageBoundary name="PrototypeApp" loading={<p>Loading frame...</p>}>
        <Page />
      </PageBoundary>,
    );
    // In the first commit already: a suspended page would show the loading view first.
    expect(container.textContent).toBe("Frame");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("lets a page drawn while its preloaded module is on its way wait for that load", async () => {
    let arrive: (page: () => ReactElement) => void = () => undefined;
    const load = vi.fn(() => new Promise<() => ReactElement>((resolve) => (arrive = resolve)));
    const Page = retryablePage(load);
    Page.preload();
    await act(async () => {
      render(
        <PageBoundary name="PrototypeApp" loading={<p>Loading frame...</p>}>
          <Page />
        </PageBoundary>,
      );
    });
    expect(screen.getByText("Loading frame...")).toBeTruthy();
    await act(async () => arrive(() => <h1>Frame</h1>));
    expect(screen.getByText("Frame")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });
});
