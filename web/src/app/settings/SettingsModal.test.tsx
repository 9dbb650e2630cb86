/**
 * The settings dialog on a real (migrated) database: its frame, the section it opens on, the
 * Signature & OOO account choice and the language switch.
 */
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CatalogueProvider, i18n, messagesFor } from "../../locales";
import { LOCALE_STORAGE_KEY, setUiLocale } from "../../locales/uiLocale";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { useSqliteHost } from "../../testing/harness";
import { resetSettingsSectionForTests, SettingsModal, SignatureSettings } from "./SettingsModal";

useSqliteHost({ migrated: true });

const account = (id: string, provider = "imap", displayName: string | null = `Name ${id}`): AccountSummary => ({
  id,
  email: `${id}@example.org`,
  displayName,
  avatarUrl: null,
  isActive: true,
  provider,
});

beforeEach(() => resetSettingsSectionForTests());
afterEach(() => {
  cleanup();
  act(() => setUiLocale("en"));
  localStorage.clear();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

/** The frame's way of opening: a plain opening, or one that asks for a section. */
function Host() {
  const [state, setState] = useState<{ open: boolean; section?: string }>({ open: false });
  return (
    <CatalogueProvider>
      <button onClick={() => setState({ open: true })}>open</button>
      <button onClick={() => setState({ open: true, section: "templates" })}>templates link</button>
      <SettingsModal open={state.open} initialSection={state.section} onClose={() => setState({ open: false })} />
    </CatalogueProvider>
  );
}

const open = (how = "open") => fireEvent.click(screen.getByText(how));
const navItems = () => within(screen.getByRole("navigation")).getAllByRole("button");
const current = () => navItems().find((b) => b.getAttribute("aria-current") === "page")?.textContent;
const escape = () => {
  const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  document.dispatchEvent(event);
  return event;
};

describe("the settings dialog", () => {
  it("renders nothing closed, and open shows its title, close button and the six sections in order", () => {
    const { container } = render(<Host />);
    expect(container.querySelector(".v2-settings-backdrop")).toBeNull();
    open();
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog.classList.contains("v2-settings-backdrop")).toBe(true);
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("navigation").getAttribute("aria-label")).toBe("Settings sections");
    const close = screen.getByRole("button", { name: "Close settings" });
    expect(close.getAttribute("title")).toBe("Close (Esc)");
    expect(navItems().map((b) => b.textContent)).toEqual(["Account", "Signature & OOO", "Templates", "AI", "Language", "About Dariv"]);
    expect(navItems().every((b) => b.querySelector("svg"))).toBe(true);
    expect(current()).toBe("Account");
    expect(navItems().filter((b) => b.classList.contains("is-active"))).toHaveLength(1);
    fireEvent.click(close);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes on Escape, taking the key, and not on a click of the backdrop", () => {
    render(<Host />);
    open();
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    let event: KeyboardEvent | undefined;
    act(() => void (event = escape()));
    expect(event?.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    // The listener went with the dialog.
    act(() => void (event = escape()));
    expect(event?.defaultPrevented).toBe(false);
  });

  it("a plain opening returns to the last section; a requested one shows also when asked for twice", () => {
    render(<Host />);
    open();
    fireEvent.click(screen.getByRole("button", { name: "AI" }));
    expect(current()).toBe("AI");
    act(() => void escape());
    open();
    expect(current()).toBe("AI");
    act(() => void escape());
    open("templates link");
    expect(current()).toBe("Templates");
    fireEvent.click(screen.getByRole("button", { name: "AI" }));
    act(() => void escape());
    open("templates link");
    expect(current()).toBe("Templates");
    expect(screen.getByText("New template")).toBeTruthy();
  });

  it('choosing "Deutsch" switches every text at once and remembers it for the next start', () => {
    render(<Host />);
    open();
    fireEvent.click(screen.getByRole("button", { name: "Language" }));
    const rows = screen.getAllByRole("button", { pressed: false }).concat(screen.getAllByRole("button", { pressed: true }));
    expect(rows.map((r) => r.textContent).sort()).toEqual(
      ["Svenska", "English", "Deutsch", "Français", "Español", "Italiano", "Nederlands", "Dansk", "Norsk", "Suomi"].sort(),
    );
    expect(screen.getByRole("button", { pressed: true }).textContent).toBe("English");
    expect(screen.queryByText("Coming soon")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Deutsch" }));
    expect(screen.getByRole("dialog", { name: "Einstellungen" })).toBeTruthy();
    expect(navItems().map((b) => b.textContent)).toEqual(["Konto", "Signatur & Abwesenheit", "Vorlagen", "KI", "Sprache", "Über Dariv"]);
    expect(screen.getByRole("button", { pressed: true }).textContent).toBe("Deutsch");
    expect(screen.getByRole("button", { name: "Einstellungen schließen" })).toBeTruthy();
    expect(screen.getByRole("navigation").getAttribute("aria-label")).toBe("Einstellungsbereiche");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("de");
  });

  it("shows the English text of a message that has no German one", () => {
    const texts = { sv: "Hej", en: "Hello", de: "", fr: "Bonjour", es: "Hola", it: "Ciao", nl: "Hallo", da: "Hej", nb: "Hei", fi: "Hei" };
    expect(messagesFor("de", [{ "test.greeting": texts }])["test.greeting"]).toBe("Hello");
    act(() => setUiLocale("de"));
    expect(i18n.locale).toBe("de");
  });
});

describe("Signature & OOO", () => {
  const show = () =>
    render(
      <CatalogueProvider>
        <SignatureSettings />
      </CatalogueProvider>,
    );
  const chips = () => document.querySelectorAll(".v2-sig-account-chip");

  it("without accounts shows only the way to add one", () => {
    show();
    expect(screen.getByText("Add an account to set up signature and Out of Office.").className).toBe("v2-sig-empty");
    expect(screen.queryByText("Signatures")).toBeNull();
  });

  it("with one account shows no chips, and an IMAP account gets the notice", async () => {
    useAccountStore.setState({ accounts: [account("a")], activeAccountId: "a" });
    show();
    expect(chips()).toHaveLength(0);
    expect(screen.getByText("Signatures")).toBeTruthy();
    expect(screen.getByText("Out of Office")).toBeTruthy();
    expect(
      screen.getByText(
        "Out of Office is not available for this account. It is only supported for Microsoft 365 and Gmail accounts, IMAP accounts have no server-side auto-reply.",
      ),
    ).toBeTruthy();
    await screen.findByText("No signatures yet");
  });

  it("with two accounts marks the shown one's chip, and falls back to the active account when the chosen one goes", async () => {
    useAccountStore.setState({ accounts: [account("a"), account("b", "imap", null)], activeAccountId: "a" });
    show();
    const [a, b] = Array.from(chips()) as HTMLElement[];
    expect(a?.getAttribute("aria-pressed")).toBe("true");
    expect(a?.textContent).toBe("Name aa@example.org");
    expect(b?.textContent).toBe("b@example.org");
    expect(b?.getAttribute("title")).toBe("b@example.org");
    fireEvent.click(b as HTMLElement);
    expect((chips()[1] as HTMLElement).classList.contains("is-active")).toBe(true);
    act(() => useAccountStore.setState({ accounts: [account("a"), account("c")], activeAccountId: "c" }));
    expect((chips()[1] as HTMLElement).textContent).toBe("Name cc@example.org");
    expect((chips()[1] as HTMLElement).getAttribute("aria-pressed")).toBe("true");
    await screen.findByText("No signatures yet");
  });
});

vi.setConfig({ testTimeout: 30_000 });
