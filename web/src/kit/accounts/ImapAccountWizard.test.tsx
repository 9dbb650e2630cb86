import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CatalogueProvider } from "../../locales";
import { ImapAccountWizard } from "./ImapAccountWizard";

function open() {
  const props = { onClose: vi.fn(), onSuccess: vi.fn(), onBack: vi.fn() };
  render(
    <CatalogueProvider>
      <ImapAccountWizard {...props} />
    </CatalogueProvider>,
  );
  const input = (id: string) => document.getElementById(id) as HTMLInputElement;
  const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });
  const next = () => screen.getByRole("button", { name: "Next" }) as HTMLButtonElement;
  const step = () => document.querySelector("[data-wizard-step]")?.getAttribute("data-wizard-step");
  return { props, input, type, next, step };
}

describe("ImapAccountWizard", () => {
  it("fills the servers once from the first address, and offers Yahoo's two sign-in methods", () => {
    const { input, type, step } = open();
    expect(document.activeElement).toBe(input("imap-email"));
    type("imap-email", "ann@yahoo.com");
    fireEvent.blur(input("imap-email"));
    expect(screen.getByRole("button", { name: "OAuth2" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Sign in with Yahoo" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Password" }));
    type("imap-email", "ann@example.org");
    fireEvent.blur(input("imap-email"));
    type("imap-password", "secret");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(step()).toBe("imap");
    expect(input("imap-host").value).toBe("imap.mail.yahoo.com");
  });

  it("keeps Next and Enter inert until a step is complete", () => {
    const { input, type, next, step } = open();
    type("imap-email", "ann@");
    fireEvent.blur(input("imap-email"));
    type("imap-password", "secret");
    // "ann@" has an "@" but no domain: nothing was filled in.
    expect(screen.queryByText("Authentication method")).toBeNull();
    fireEvent.keyDown(input("imap-password"), { key: "Enter" });
    expect(step()).toBe("imap");
    expect(input("imap-host").value).toBe("");
    expect(next().disabled).toBe(true);
    fireEvent.keyDown(input("imap-host"), { key: "Enter" });
    expect(step()).toBe("imap");

    type("imap-host", "mail.example.org");
    type("imap-port", "");
    expect(next().disabled).toBe(true);
    type("imap-port", "143");
    expect((document.getElementById("imap-security") as HTMLSelectElement).value).toBe("starttls");
    fireEvent.keyDown(input("imap-port"), { key: "Enter" });
    expect(step()).toBe("smtp");

    fireEvent.change(document.getElementById("smtp-security")!, { target: { value: "none" } });
    expect(input("smtp-port").value).toBe("25");
    expect(screen.getByText("Your password will be sent unencrypted.")).toBeTruthy();
  });

  it("goes back step by step, then to the provider list; Cancel and Escape close", () => {
    const { props, input, type, step } = open();
    type("imap-email", "ann@example.org");
    type("imap-password", "secret");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(step()).toBe("basic");
    // Entries survive moving between steps.
    expect(input("imap-email").value).toBe("ann@example.org");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(props.onBack).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(2);
    // A backdrop click does not close it.
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});
