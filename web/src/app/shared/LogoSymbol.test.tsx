import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LogoSymbol } from "./LogoSymbol";

describe("LogoSymbol", () => {
  it("without properties is a 24 px drawing in the text colour that screen readers skip", () => {
    const { container } = render(<LogoSymbol />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]).toEqual(["24", "24", "0 0 64 64"]);
    expect(svg.getAttribute("role")).toBe("presentation");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.querySelector("title")).toBeNull();
    expect(screen.queryByRole("img")).toBeNull();
    const bars = [...svg.querySelectorAll("rect")];
    expect(bars.map((r) => [r.getAttribute("y"), r.getAttribute("width"), r.style.fill])).toEqual([
      ["16.5", "36", "currentcolor"],
      ["29.5", "22", "currentcolor"],
      ["42.5", "36", "currentcolor"],
    ]);
  });

  it("with a label is an image of that name with the same tooltip", () => {
    render(<LogoSymbol size={64} color="var(--v2-accent)" aria-label="Dariv" />);
    const svg = screen.getByRole("img", { name: "Dariv" });
    expect(svg.getAttribute("aria-hidden")).toBeNull();
    expect(svg.querySelector("title")!.textContent).toBe("Dariv");
    expect(svg.getAttribute("width")).toBe("64");
    expect(svg.querySelector("rect")!.style.fill).toBe("var(--v2-accent)");
  });
});
