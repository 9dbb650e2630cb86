/**
 * The dialog on the real host (`dariv-hostd` on a migrated database: its fetch, its settings key)
 * against Radicale on 127.0.0.1.
 */
import net from "node:net";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { insertCalDavAccount } from "../../core/accounts/accounts";
import { selectFirstBy } from "../../core/db/database";
import { decryptValue } from "../../core/settings/crypto";
import { i18n } from "../../locales";
import { useAccountStore } from "../../stores/accountStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { hostdPath } from "../../testing/hostdBridge";
import { COUNTED_CALENDAR_USERS, radicaleAvailable, startRadicalePeer, type RadicalePeer } from "../../testing/radicalePeer";
import { CalDavAccountDialog } from "./CalDavAccountDialog";

const runnable = hostdPath() !== null && radicaleAvailable();

describe.skipIf(!runnable)("CalDavAccountDialog", () => {
  const peer = useDbPeer(migratedHostd);
  let radicale: RadicalePeer;
  beforeAll(async () => {
    radicale = await startRadicalePeer(COUNTED_CALENDAR_USERS);
  }, 30_000);
  afterAll(() => radicale?.stop());
  beforeEach(() => {
    act(() => i18n.activate("en"));
    useAccountStore.setState({ accounts: [], activeAccountId: null });
  });

  function open() {
    const props = { onClose: vi.fn(), onSuccess: vi.fn(), onBack: vi.fn() };
    render(<CalDavAccountDialog {...props} />);
    return props;
  }
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
  const fetches = () => peer().bridge.calls.filter((c) => c.name === "plugin:http|fetch");

  /** From the first step to the server step. "localhost" has no web server: discovery finds nothing. */
  async function toServerStep(email: string) {
    type("Email", email);
    click("Next");
    await screen.findByLabelText("CalDAV Server URL", {}, { timeout: 30_000 });
  }

  async function testWith(user: string, password: string) {
    await toServerStep(`${user}@localhost`);
    type("CalDAV Server URL", `${radicale.url}/`);
    type("Username", user);
    type("Password", password);
    click("Test & Connect");
    await waitFor(() => expect(screen.queryByText("Testing connection...")).toBeNull(), { timeout: 20_000 });
  }

  it("finds nothing for a domain without a server, then logs in, lists the calendars and stores the account", async () => {
    const props = open();
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
    type("Display Name (optional)", "Team");
    await toServerStep("two@localhost");
    // Nothing answered: the URL stays empty and the user name is the address.
    expect(screen.getByLabelText("CalDAV Server URL")).toHaveProperty("value", "");
    expect(screen.getByLabelText("Username")).toHaveProperty("value", "two@localhost");
    expect(screen.queryByText(/Detected:/)).toBeNull();
    type("Password", "pw-two");
    expect(screen.getByRole("button", { name: "Test & Connect" })).toHaveProperty("disabled", true);
    type("CalDAV Server URL", `${radicale.url}/`);
    type("Username", "two");
    click("Test & Connect");
    expect(await screen.findByText("Connected — found 2 calendars", {}, { timeout: 20_000 })).toBeTruthy();
    expect(screen.getByText("Found 2 calendars")).toBeTruthy();

    click("Add Account");
    expect(await screen.findByText("CalDAV account added!")).toBeTruthy();
    const row = await selectFirstBy<Record<string, unknown>>("SELECT * FROM accounts WHERE email = $1", ["two@localhost"]);
    expect(row).toMatchObject({
      display_name: "Team",
      provider: "caldav",
      calendar_provider: "caldav",
      caldav_url: `${radicale.url}/`,
      caldav_username: "two",
      avatar_url: null,
      access_token: null,
      refresh_token: null,
      caldav_principal_url: null,
      caldav_home_url: null,
    });
    expect(row?.caldav_password).not.toBe("pw-two");
    expect(await decryptValue(row?.caldav_password as string)).toBe("pw-two");
    expect(useAccountStore.getState().accounts).toEqual([
      { id: row?.id, email: "two@localhost", displayName: "Team", avatarUrl: null, isActive: true, provider: "caldav" },
    ]);
    click("Done");
    expect(props.onSuccess).toHaveBeenCalledTimes(1);
  }, 60_000);

  it.each([
    ["one", "pw-one", "Connected — found 1 calendar", "Found 1 calendar"],
    ["none", "pw-none", "Connected — found 0 calendars", null],
  ])("%s: the count line only above 0, singular for one", async (user, password, message, countLine) => {
    open();
    await testWith(user, password);
    expect(screen.getByText(message)).toBeTruthy();
    expect(screen.queryByText(/^Found \d/)?.textContent ?? null).toBe(countLine);
  }, 60_000);

  it("shows the client's text on a wrong password and tests again on Retry", async () => {
    open();
    await testWith("one", "wrong");
    expect(screen.getByText("Connection failed")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add Account" })).toBeNull();
    click("Back");
    type("Password", "pw-one");
    click("Test & Connect");
    expect(await screen.findByText("Connected — found 1 calendar", {}, { timeout: 20_000 })).toBeTruthy();
  }, 60_000);

  it("a preset address fills the URL without a request and asks an iCloud user for an app password", async () => {
    open();
    const before = fetches().length;
    await toServerStep("someone@icloud.com");
    expect(fetches().length).toBe(before);
    expect(screen.getByText("Detected: iCloud")).toBeTruthy();
    expect(screen.getByLabelText("CalDAV Server URL")).toHaveProperty("value", "https://caldav.icloud.com");
    expect(screen.getByLabelText("App Password")).toHaveProperty("placeholder", "App-specific password");
    expect(screen.getByText(/requires an app-specific password/)).toBeTruthy();
    click("Back");
    type("Email", "someone@fastmail.com");
    click("Next");
    expect(await screen.findByText("Detected: Fastmail")).toBeTruthy();
    expect(screen.getByLabelText("Password")).toHaveProperty("placeholder", "Password");
    expect(screen.queryByText(/requires an app-specific password/)).toBeNull();
  }, 30_000);

  it("asks for a second press before a password goes over plain http to another machine", async () => {
    open();
    await toServerStep("one@localhost");
    type("CalDAV Server URL", "http://calendar.invalid/");
    type("Password", "pw-one");
    click("Test & Connect");
    expect(screen.getByRole("alert").textContent).toBe("Your password will be sent unencrypted.Click again to continue anyway.");
    expect(screen.queryByText("Testing connection...")).toBeNull();
    // Another URL needs its own confirmation; a loopback one none.
    type("CalDAV Server URL", "http://calendar2.invalid/");
    expect(screen.queryByRole("alert")).toBeNull();
    click("Test & Connect");
    expect(screen.getByRole("alert")).toBeTruthy();
    click("Test & Connect");
    expect(await screen.findByText("Connection failed", {}, { timeout: 20_000 })).toBeTruthy();
    click("Back");
    type("CalDAV Server URL", `${radicale.url}/`);
    type("Username", "one");
    click("Test & Connect");
    expect(await screen.findByText("Connected — found 1 calendar", {}, { timeout: 20_000 })).toBeTruthy();
  }, 60_000);

  it("a failed save shows \"Failed to save account\" and offers Retry, the entries kept", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    // The accounts table takes an address once.
    await insertCalDavAccount({ id: "taken", email: "one@localhost", caldavUrl: "x", caldavUsername: "x", caldavPassword: "x" });
    open();
    await testWith("one", "pw-one");
    click("Add Account");
    expect(await screen.findByText("Failed to save account")).toBeTruthy();
    expect(screen.getByText("Connection failed")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(error).toHaveBeenCalledWith("Failed to create CalDAV account:", expect.anything());
    expect(useAccountStore.getState().accounts).toEqual([]);
    click("Back");
    expect(screen.getByLabelText("Password")).toHaveProperty("value", "pw-one");
  }, 60_000);

  it("shows \"Next\" busy while a silent domain is probed", async () => {
    const silent = net.createServer(() => {});
    await new Promise<void>((r) => silent.listen(0, "127.0.0.1", () => r()));
    try {
      open();
      type("Email", `x@127.0.0.1:${(silent.address() as net.AddressInfo).port}`);
      click("Next");
      const next = screen.getByRole("button", { name: "Next" });
      await waitFor(() => expect(fetches().length).toBeGreaterThan(0));
      expect(next).toHaveProperty("disabled", true);
      expect(next.getAttribute("aria-busy")).toBe("true");
      expect(screen.queryByLabelText("CalDAV Server URL")).toBeNull();
    } finally {
      silent.close();
    }
  });

  it("Escape, the close button and Back reach the caller", () => {
    const props = open();
    click("Back");
    expect(props.onBack).toHaveBeenCalledTimes(1);
    click("Close");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});
