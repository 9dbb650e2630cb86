import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UnsubscribeResult } from "../services/unsubscribe";
import { UnsubscribeButton } from "./UnsubscribeButton";
import { pickUnsubscribeTarget } from "./unsubscribe";

// The unsubscribe handling itself is later work; here only its calls and outcomes matter.
const executeUnsubscribe = vi.hoisted(() => vi.fn());
vi.mock("../services/unsubscribe", () => ({ executeUnsubscribe }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const HEADER = "<mailto:leave@list.example?subject=unsubscribe>, <https://list.example/u/123>";
const failed = JSON.stringify({
  spf: { result: "fail", detail: null },
  dkim: { result: "none", detail: null },
  dmarc: { result: "fail", detail: null },
  aggregate: "fail",
});

describe("pickUnsubscribeTarget", () => {
  it.each<[string | null, string | null]>([
    [HEADER, "https://list.example/u/123"],
    ["<mailto:a@b.c>, <http://x.example/u>", "http://x.example/u"],
    // Schemes in capitals are not used by the unsubscribing, so they offer nothing.
    ["<HTTPS://X.example/u>", null],
    ["<MAILTO:a@b.c>, <Http://x.example/u>", null],
    ["<HTTPS://X.example/u>, <mailto:a@b.c>", "mailto:a@b.c"],
    ["<mailto:a@b.c>, <mailto:second@b.c>", "mailto:a@b.c"],
    ["<https://first.example>, <https://second.example>", "https://first.example"],
    // Targets count only inside angle brackets.
    ["https://bare.example/u, mailto:bare@b.c", null],
    ["<ftp://x.example>, <tel:123>", null],
    ["", null],
    [null, null],
  ])("%j → %j", (header, target) => {
    expect(pickUnsubscribeTarget(header)).toBe(target);
  });
});

describe("UnsubscribeButton", () => {
  beforeEach(() => executeUnsubscribe.mockReset());
  afterEach(() => vi.restoreAllMocks());

  const renderButton = (props: Partial<Parameters<typeof UnsubscribeButton>[0]> = {}) =>
    render(
      <UnsubscribeButton
        header={HEADER}
        postHeader="List-Unsubscribe=One-Click"
        accountId="acc-1"
        threadId="thr-1"
        fromAddress="news@list.example"
        fromName="List News"
        {...props}
      />,
    );

  it.each<[string, Partial<Parameters<typeof UnsubscribeButton>[0]>]>([
    ["no header", { header: null }],
    ["a header without a target", { header: "<ftp://list.example/u>" }],
    ["a sender that failed authentication", { authResults: failed }],
  ])("is not drawn for %s", (_, props) => {
    const { container } = renderButton(props);
    expect(container.innerHTML).toBe("");
  });

  it("sends one request for two quick presses and then shows it done", async () => {
    const call = deferred<UnsubscribeResult>();
    executeUnsubscribe.mockReturnValue(call.promise);
    renderButton();
    const button = screen.getByRole("button", { name: "Unsubscribe" });

    // Both presses land before the loading state has disabled the button.
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => {});
    fireEvent.click(button);
    expect(screen.getByRole("button").textContent).toBe("Unsubscribing...");
    expect(screen.getByRole("button")).toHaveProperty("disabled", true);

    await act(async () => call.resolve({ method: "http_post", success: true }));
    expect(executeUnsubscribe).toHaveBeenCalledTimes(1);
    expect(executeUnsubscribe).toHaveBeenCalledWith(
      "acc-1",
      "thr-1",
      "news@list.example",
      "List News",
      HEADER,
      "List-Unsubscribe=One-Click",
    );
    const done = screen.getByRole("button");
    expect(done.textContent).toBe("Unsubscribed");
    expect(done).toHaveProperty("disabled", true);
    fireEvent.click(done);
    expect(executeUnsubscribe).toHaveBeenCalledTimes(1);
  });

  it("passes 'unknown' without a sender address and null without a post header", async () => {
    executeUnsubscribe.mockResolvedValue({ method: "browser", success: true });
    renderButton({ fromAddress: null, fromName: null, postHeader: null });
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(executeUnsubscribe).toHaveBeenCalledWith("acc-1", "thr-1", "unknown", null, HEADER, null);
  });

  it("keeps the press from the views around it", async () => {
    executeUnsubscribe.mockResolvedValue({ method: "mailto", success: true });
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <UnsubscribeButton header={HEADER} accountId="a" threadId="t" />
      </div>,
    );
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(outer).not.toHaveBeenCalled();
  });

  it("offers a retry after an unsuccessful or thrown attempt, logging only the throw", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    executeUnsubscribe
      .mockResolvedValueOnce({ method: "http_post", success: false })
      .mockRejectedValueOnce(new Error("network down"))
      .mockResolvedValueOnce({ method: "http_post", success: true });
    renderButton();

    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("button").textContent).toBe("Unsubscribe failed — click to retry");
    expect(screen.getByRole("button")).toHaveProperty("disabled", false);

    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("button").textContent).toBe("Unsubscribe failed — click to retry");

    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("button").textContent).toBe("Unsubscribed");
    expect(executeUnsubscribe).toHaveBeenCalledTimes(3);
    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls[0]?.[0]).toBe("Failed to unsubscribe:");
  });
});
