import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { CatalogueProvider, i18n } from "../locales";
import { ErrorBoundary } from "./ErrorBoundary";

let failure: unknown = null;

function Sidebar() {
  if (failure !== null) throw failure;
  return <nav>folders</nav>;
}

function EmailList() {
  const [count, setCount] = useState(0);
  return <button onClick={() => setCount((c) => c + 1)}>opened {count}</button>;
}

function Window() {
  return (
    <CatalogueProvider>
      <ErrorBoundary name="Sidebar">
        <Sidebar />
      </ErrorBoundary>
      <ErrorBoundary name="EmailList">
        <EmailList />
      </ErrorBoundary>
    </CatalogueProvider>
  );
}

let consoleError: MockInstance<typeof console.error>;

beforeEach(() => {
  failure = null;
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => act(() => i18n.activate("en")));

const ourLogLines = () => consoleError.mock.calls.filter((call) => String(call[0]).startsWith("[ErrorBoundary"));

describe("ErrorBoundary", () => {
  it("shows the panel in the failing view's place, logs under its name, keeps its sibling working and redraws on Try again", () => {
    failure = new Error("");
    render(<Window />);

    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("An unexpected error occurred")).toBeTruthy();
    expect(screen.queryByText("folders")).toBeNull();

    const logged = ourLogLines();
    expect(logged).toHaveLength(1);
    expect(logged[0]![0]).toBe("[ErrorBoundary: Sidebar]");
    expect(logged[0]![1]).toBe(failure);
    expect(String(logged[0]![2])).toContain("Sidebar");

    fireEvent.click(screen.getByText("opened 0"));
    expect(screen.getByText("opened 1")).toBeTruthy();

    failure = null;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("folders")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    // The sibling was never redrawn from scratch.
    expect(screen.getByText("opened 1")).toBeTruthy();
  });

  it.each<[string, unknown, string]>([
    ["an error with a message", new Error("Disk full"), "Disk full"],
    ["an error without one", new Error(), "An unexpected error occurred"],
    ["a thrown text", "quota exceeded", "quota exceeded"],
    ["a thrown object without a message", { code: 7 }, "An unexpected error occurred"],
  ])("for %s shows %s", (_label, thrown, shown) => {
    failure = thrown;
    render(<Window />);
    expect(screen.getByRole("alert").textContent).toContain(shown);
  });

  it("logs without a name as the bare tag", () => {
    failure = new Error("x");
    render(
      <ErrorBoundary>
        <Sidebar />
      </ErrorBoundary>,
    );
    expect(ourLogLines().map((call) => call[0])).toEqual(["[ErrorBoundary]"]);
  });

  it("draws nothing after an error when given an empty fallback, and the given fallback otherwise", () => {
    failure = new Error("x");
    const { container } = render(
      <div>
        <ErrorBoundary name="WhatsNewModal" fallback={null}>
          <Sidebar />
        </ErrorBoundary>
      </div>,
    );
    expect(container.firstElementChild!.innerHTML).toBe("");

    render(
      <ErrorBoundary name="Sidebar" fallback={<p>quiet</p>}>
        <Sidebar />
      </ErrorBoundary>,
    );
    expect(screen.getByText("quiet")).toBeTruthy();
  });

  it("follows the interface language, and still draws where no catalogue provider is above it", () => {
    failure = new Error();
    render(<Window />);
    act(() => i18n.activate("sv"));
    expect(screen.getByText("Något gick fel")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Försök igen" })).toBeTruthy();

    render(
      <ErrorBoundary name="ThreadPopout">
        <Sidebar />
      </ErrorBoundary>,
    );
    expect(screen.getAllByText("Ett oväntat fel inträffade")).toHaveLength(2);
  });
});
