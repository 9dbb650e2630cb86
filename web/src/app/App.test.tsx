import { render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";
import { setBridgeForTests } from "../host";
import { FakeBridge } from "../host/fakeBridge";
import { App } from "./App";

describe("App", () => {
  it("logs the boot, then closes the splash screen, then reports ready", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);

    render(<App />);

    expect(screen.getByRole("heading", { name: "Dariv" })).toBeTruthy();
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Ready"));
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["log_frontend_event", { level: "info", message: "web application booted" }],
      ["close_splashscreen", {}],
    ]);
  });

  it("waits for the log call to finish before closing the splash screen", async () => {
    let finishLog: (value: unknown) => void = () => undefined;
    const fake = new FakeBridge().handle(
      "log_frontend_event",
      () => new Promise((resolve) => (finishLog = resolve)),
    );
    setBridgeForTests(fake);

    render(<App />);
    await waitFor(() => expect(fake.calls).toHaveLength(1));
    expect(screen.getByRole("status").textContent).toBe("Starting…");

    finishLog(null);
    await waitFor(() => expect(fake.calls.map((c) => c.name)).toEqual(["log_frontend_event", "close_splashscreen"]));
  });

  it("reaches the host once under StrictMode's doubled effects", async () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);

    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );

    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Ready"));
    expect(fake.calls.map((c) => c.name)).toEqual(["log_frontend_event", "close_splashscreen"]);
  });

  it.each([
    {
      label: "logging fails",
      failing: { log_frontend_event: "database is locked" },
      shown: ["database is locked"],
    },
    {
      label: "closing the splash screen fails",
      failing: { close_splashscreen: "no window labelled splashscreen" },
      shown: ["no window labelled splashscreen"],
    },
    {
      label: "both fail",
      failing: { log_frontend_event: "log failed", close_splashscreen: "close timed out" },
      shown: ["log failed", "close timed out"],
    },
  ])("shows the host's error text when $label, and still closes the splash screen", async ({ failing, shown }) => {
    const fake = new FakeBridge();
    for (const [name, text] of Object.entries(failing)) fake.handle(name, () => Promise.reject(text));
    setBridgeForTests(fake);

    render(<App />);

    const status = screen.getByRole("status");
    await waitFor(() => expect(status.textContent).not.toBe("Starting…"));
    for (const text of shown) expect(status.textContent).toContain(text);
    expect(status.textContent).not.toContain("Ready");
    expect(fake.calls.map((c) => c.name)).toEqual(["log_frontend_event", "close_splashscreen"]);
  });

  it("shows that the host is missing when there is no bridge", async () => {
    setBridgeForTests(undefined);

    render(<App />);

    await waitFor(() => expect(screen.getByRole("status").textContent).toContain("host bridge unavailable"));
  });
});
