import { act, cleanup, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useAccountStore, type AccountSummary } from "../../stores/accountStore";
import { AccountSwitcher } from "./AccountSwitcher";
import { useV2Accounts, type SwitcherAccount } from "./useV2Accounts";

afterEach(() => {
  cleanup();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

const ANNA: SwitcherAccount = { id: "a1", email: "anna.berg@gmail.com", displayName: "Anna Berg", unread: 0 };
const WORK: SwitcherAccount = { id: "a2", email: "anna@firma.se", displayName: "anna@firma.se", unread: 0 };
const OLD: SwitcherAccount = { id: "a3", email: "ab@outlook.com", displayName: "Old", unread: 0 };

function mount(accounts: SwitcherAccount[], activeId: string, withSettings = true) {
  const props = { onSelect: vi.fn(), onAdd: vi.fn(), onOpenSettings: vi.fn() };
  render(
    <div>
      <p>outside</p>
      <AccountSwitcher
        accounts={accounts}
        activeId={activeId}
        onSelect={props.onSelect}
        onAdd={props.onAdd}
        onOpenSettings={withSettings ? props.onOpenSettings : undefined}
      />
    </div>,
  );
  return props;
}

const opener = () => screen.getByRole("button", { expanded: false });
const entries = () => screen.getAllByRole("menuitemradio");

describe("AccountSwitcher", () => {
  it("offers only adding an account when there is none", () => {
    const { onAdd } = mount([], "");
    const add = screen.getByRole("button", { name: "Add account" });
    expect(add.getAttribute("title")).toBe("Add account");
    expect(screen.getAllByRole("button")).toHaveLength(1);
    fireEvent.click(add);
    expect(onAdd).toHaveBeenCalledTimes(1);
  });

  it("with one account shows no dot and a single checked entry", () => {
    mount([{ ...ANNA, unread: 4 }], "a1");
    const button = opener();
    expect(button.getAttribute("aria-haspopup")).toBe("listbox");
    expect(button.textContent).toBe("ABAnna @ Gmail");
    // Its own count is no news from another inbox.
    expect(screen.queryByTestId("other-inbox-dot")).toBeNull();
    expect(button.getAttribute("title")).not.toBe("New unread mail in another inbox");

    fireEvent.click(button);
    expect(screen.getByRole("button", { expanded: true })).toBe(button);
    expect(entries()).toHaveLength(1);
    expect(entries()[0]?.getAttribute("aria-checked")).toBe("true");
    expect(within(screen.getByRole("menu")).queryByText(/⌘\d/)).toBeNull();
  });

  it("marks unread mail in another inbox and lists the accounts with counts and position hints", () => {
    // The active account's own count is no news.
    mount([ANNA, { ...WORK, unread: 3 }, OLD], "a2");
    expect(opener().getAttribute("title")).toBe("anna@firma.se");
    expect(screen.queryByTestId("other-inbox-dot")).toBeNull();
    cleanup();

    mount([ANNA, { ...WORK, unread: 3 }, OLD], "a1");
    const button = opener();
    expect(button.getAttribute("title")).toBe("New unread mail in another inbox");
    expect(screen.getByTestId("other-inbox-dot")).toBeTruthy();

    fireEvent.click(button);
    expect(entries().map((e) => [e.textContent, e.getAttribute("aria-checked")])).toEqual([
      ["ABAnna @ Gmailanna.berg@gmail.com", "true"],
      // Without a display name the label comes from the address, not the address as a name.
      ["AFAnna @ Firmaanna@firma.se3⌘2", "false"],
      ["OOld @ Outlookab@outlook.com⌘3", "false"],
    ]);
    expect(within(entries()[1] as HTMLElement).getByText("3").getAttribute("title")).toBe("New unread since you were last here");
  });

  it("an unknown active id shows the first account", () => {
    mount([ANNA, WORK], "gone");
    expect(opener().textContent).toBe("ABAnna @ Gmail");
  });

  it("selects, adds and opens the settings, closing the menu each time", () => {
    const { onSelect, onAdd, onOpenSettings } = mount([ANNA, WORK], "a1");
    fireEvent.click(opener());
    fireEvent.click(entries()[1] as HTMLElement);
    expect(onSelect).toHaveBeenCalledWith("a2");
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(opener());
    fireEvent.click(screen.getByRole("menuitem", { name: "Add account…" }));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(opener());
    const settings = screen.getByRole("menuitem", { name: /^Settings\s*⌘,$/ });
    fireEvent.click(settings);
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("has no settings entry without a handler, and closes on a press outside only", () => {
    mount([ANNA, WORK], "a1", false);
    fireEvent.click(opener());
    expect(screen.queryByRole("menuitem", { name: /Settings/ })).toBeNull();
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("useV2Accounts", () => {
  const summary = (id: string, email: string, displayName: string | null): AccountSummary => ({
    id,
    email,
    displayName,
    avatarUrl: null,
    isActive: true,
    provider: "imap",
  });

  it("builds the items from the account store with unread 0 and follows its active account", () => {
    const { result } = renderHook(() => useV2Accounts());
    expect(result.current).toMatchObject({ accounts: [], activeId: null, isEmpty: true });

    act(() =>
      useAccountStore
        .getState()
        .setAccounts([summary("a1", "anna@gmail.com", "Anna"), summary("a2", "b@firma.se", null), summary("a3", "c@x.se", "  ")]),
    );
    expect(result.current.accounts).toEqual([
      { id: "a1", email: "anna@gmail.com", displayName: "Anna", unread: 0 },
      { id: "a2", email: "b@firma.se", displayName: "b@firma.se", unread: 0 },
      { id: "a3", email: "c@x.se", displayName: "c@x.se", unread: 0 },
    ]);
    expect(result.current).toMatchObject({ activeId: "a1", isEmpty: false });

    act(() => result.current.setActive("a2"));
    expect(result.current.activeId).toBe("a2");
  });
});
