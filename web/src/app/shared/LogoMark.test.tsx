import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Logo, LogoMark } from "./LogoMark";

describe("LogoMark", () => {
  it.each([
    { height: 22, width: "60.5" },
    { height: undefined, width: "66" },
  ])("of height $height is $width px wide", ({ height, width }) => {
    render(<LogoMark height={height} />);
    const svg = screen.getByRole("img", { name: "Dariv" });
    expect(svg.getAttribute("width")).toBe(width);
    expect(svg.getAttribute("viewBox")).toBe("0 0 220 80");
  });

  it("draws the bars in the mark colour and the word in the text colour, titled with its accessible name", () => {
    render(<Logo height={22} aria-label="Dariv mail" />);
    const svg = screen.getByRole("img", { name: "Dariv mail" });
    expect(svg.querySelector("title")!.textContent).toBe("Dariv mail");
    const bars = [...svg.querySelectorAll("rect")];
    expect(bars.map((r) => [r.getAttribute("y"), r.getAttribute("width"), r.style.fill])).toEqual([
      ["25", "43", "var(--v2-accent, #B4522A)"],
      ["40.5", "26", "var(--v2-accent, #B4522A)"],
      ["56", "43", "var(--v2-accent, #B4522A)"],
    ]);
    const word = svg.querySelector("text")!;
    expect(word.textContent).toBe("dariv");
    expect(word.style.fill).toBe("currentcolor");
    expect(word.style.fontFamily).toBe('"Inter", "Inter Variable", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Lato", sans-serif');
  });
});
