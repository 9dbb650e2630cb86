import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthBadge, AuthResultsBadge, AuthWarning } from "./AuthBadge";

const results = (aggregate: string, spfDetail: string | null = null): string =>
  JSON.stringify({
    spf: { result: aggregate === "pass" ? "pass" : "fail", detail: spfDetail },
    dkim: { result: "pass", detail: "header.d=example.com" },
    dmarc: { result: "none", detail: null },
    aggregate,
  });

afterEach(() => vi.restoreAllMocks());

describe("AuthBadge", () => {
  it("is the same view under both names", () => {
    expect(AuthResultsBadge).toBe(AuthBadge);
  });

  it.each([
    ["pass", "Authentication passed"],
    ["warning", "Authentication warning"],
    ["fail", "Authentication failed"],
    ["unknown", "Authentication unknown"],
    ["softfail", "Authentication unknown"],
  ])("shows aggregate %s as %s", (aggregate, label) => {
    render(<AuthBadge authResults={results(aggregate)} />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(label);
  });

  it.each([[null], [""], ["not json"], ["null"], ["42"], ['"pass"'], ["[]"]])("draws nothing for %j", (text) => {
    const { container } = render(<AuthBadge authResults={text} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the three results over the badge in window coordinates while hovered", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return this.getAttribute("role") === "tooltip"
        ? DOMRect.fromRect({ x: 0, y: 0, width: 120, height: 50 })
        : DOMRect.fromRect({ x: 200, y: 100, width: 14, height: 14 });
    });
    render(
      <div style={{ overflow: "hidden" }} data-testid="scroller">
        <AuthBadge authResults={results("warning", "domain of a@b.c does not designate 1.2.3.4")} />
      </div>,
    );
    const badge = screen.getByRole("img");
    fireEvent.mouseEnter(badge);

    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe(
      "SPF: fail (domain of a@b.c does not designate 1.2.3.4)\nDKIM: pass (header.d=example.com)\nDMARC: none",
    );
    // Outside the scrolling container, so nothing clips it.
    expect(screen.getByTestId("scroller").contains(tip)).toBe(false);
    expect(tip.style.position).toBe("fixed");
    expect(tip.style.zIndex).toBe("9999");
    expect(tip.style.pointerEvents).toBe("none");
    expect(tip.style.top).toBe(`${100 - 50 - 6}px`);
    expect(tip.style.left).toBe(`${200 + 7 - 60}px`);
    expect(tip.style.visibility).toBe("visible");

    fireEvent.mouseLeave(badge);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("reads missing checks as unknown", () => {
    render(<AuthBadge authResults={JSON.stringify({ aggregate: "pass", spf: { result: "pass", detail: null } })} />);
    fireEvent.mouseEnter(screen.getByRole("img"));
    expect(screen.getByRole("tooltip").textContent).toBe("SPF: pass\nDKIM: unknown\nDMARC: unknown");
  });
});

describe("AuthWarning", () => {
  it.each([["pass"], ["warning"], ["unknown"]])("draws no banner for aggregate %s", (aggregate) => {
    const { container } = render(<AuthWarning authResults={results(aggregate)} senderAddress="a@b.c" onDismiss={() => {}} />);
    expect(container.innerHTML).toBe("");
  });

  it("draws no banner for unreadable text", () => {
    const { container } = render(<AuthWarning authResults="{" onDismiss={() => {}} />);
    expect(container.innerHTML).toBe("");
  });

  it("warns about a failed message, naming the sender, and is dismissed by its close button", () => {
    const onDismiss = vi.fn();
    render(<AuthWarning authResults={results("fail")} senderAddress="billing@paypa1.com" onDismiss={onDismiss} />);
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toBe(
      "Authentication failed" +
        "This message from billing@paypa1.com failed email authentication checks (SPF/DKIM/DMARC). Be cautious with any links or attachments.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Dismiss warning" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("says 'this sender' without an address", () => {
    render(<AuthWarning authResults={results("fail")} senderAddress={null} onDismiss={() => {}} />);
    expect(screen.getByRole("alert").textContent).toContain("This message from this sender failed email authentication");
  });
});
