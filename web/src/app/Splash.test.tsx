import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setBridgeForTests } from "../host";
import { FakeBridge } from "../host/fakeBridge";
import { Splash } from "./Splash";

describe("Splash", () => {
  it("shows the product name and a loading indicator without calling the host", () => {
    const fake = new FakeBridge();
    setBridgeForTests(fake);

    render(<Splash />);

    expect(screen.getByText("Dariv")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Loading" })).toBeTruthy();
    expect(fake.calls).toHaveLength(0);
  });
});
