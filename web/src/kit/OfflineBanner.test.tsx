import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CatalogueProvider } from "../locales";
import { useUiStore } from "../stores/uiStore";
import { OfflineBanner } from "./OfflineBanner";

const TEXT = "You're offline — changes will sync when you reconnect";

afterEach(() => useUiStore.setState({ isOnline: true }));

describe("OfflineBanner", () => {
  it("appears when the window goes offline and goes when it is back online", () => {
    render(
      <CatalogueProvider>
        <OfflineBanner />
      </CatalogueProvider>,
    );
    expect(screen.queryByText(TEXT)).toBeNull();

    act(() => useUiStore.getState().setOnline(false));
    const banner = screen.getByRole("status");
    expect(banner.textContent).toBe(TEXT);
    expect(banner.style.position).toBe("fixed");
    expect(banner.style.top).toBe("2rem");

    act(() => useUiStore.getState().setOnline(true));
    expect(screen.queryByText(TEXT)).toBeNull();
  });
});
