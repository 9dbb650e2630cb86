/**
 * The add-account dialog on a real database file: the provider list, the Gmail way with the
 * Google API form, and the Office 365 way of a build without a Microsoft registration. The Google
 * sign-in itself is scripted (it opens a browser); the Office 365 sign-in end to end is the
 * browser test beside this file.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getAccountByEmail } from "../../core/accounts/accounts";
import { held } from "../../testing/actionTestKit";
import { getDb } from "../../core/db/database";
import { getSecureSetting, getSetting, setSetting } from "../../core/settings/settings";
import { CatalogueProvider } from "../../locales";
import * as google from "../../services/google/googleSignIn";
import { useAccountStore } from "../../stores/accountStore";
import { captureConsole, useSqliteHost } from "../../testing/harness";
import { AddAccountDialog } from "./AddAccountDialog";

vi.mock("../../services/google/googleSignIn", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../services/google/googleSignIn")>();
  return { ...real, signInWithGoogle: vi.fn(real.signInWithGoogle) };
});
const signInWithGoogle = vi.mocked(google.signInWithGoogle);

useSqliteHost({ migrated: true });
captureConsole();

let errors: unknown[][];
beforeEach(() => {
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
  useAccountStore.setState({ accounts: [], activeAccountId: null });
  // Back to the shipped placeholder, which reports a missing secret as the real sign-in does.
  signInWithGoogle.mockReset();
});

function open() {
  const onClose = vi.fn();
  const onSuccess = vi.fn();
  render(
    <CatalogueProvider>
      <AddAccountDialog onClose={onClose} onSuccess={onSuccess} />
    </CatalogueProvider>,
  );
  return { onClose, onSuccess };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const title = () => document.querySelector(".v2-addacc-title")?.textContent;
const errorBox = () => document.querySelector(".v2-addacc-error")?.textContent ?? null;
const loggedAs = (prefix: string) => errors.filter((e) => e[0] === prefix).length;

describe("AddAccountDialog: the provider list", () => {
  it("offers the four ways in order and closes only through its buttons", () => {
    const { onClose } = open();
    expect(title()).toBe("Add account");
    const labels = [...document.querySelectorAll(".v2-addacc-option-label")].map((e) => e.textContent);
    expect(labels).toEqual(["Office 365", "Google (Gmail)", "IMAP / SMTP", "CalDAV (calendar only)"]);
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");

    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(document.querySelector(".v2-addacc-backdrop") as Element);
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Close"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("goes into a sign-in view and back, which forgets the failure shown there", async () => {
    open();
    fireEvent.click(button(/^Office 365/));
    expect(title()).toBe("Add Office 365 account");
    fireEvent.click(button("Sign in with Microsoft"));
    // A plain build has no Microsoft registration.
    await waitFor(() => expect(errorBox()).toBe("Microsoft provider not configured"));
    expect(loggedAs("Office 365 OAuth error:")).toBe(1);
    expect((button("Sign in with Microsoft") as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(button("Back"));
    expect(title()).toBe("Add account");
    fireEvent.click(button(/^Office 365/));
    expect(errorBox()).toBeNull();
  });
});

describe("AddAccountDialog: Gmail", () => {
  const TOKENS = { access_token: "ya29.token", expires_in: 3599 };

  it("opens the Google API form when no client id is known, and signs in with the saved one after", async () => {
    const { onClose } = open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    expect(title()).toBe("Add Gmail account");
    fireEvent.click(button("Sign in with Google"));
    await screen.findByRole("dialog", { name: "Google API Setup" });
    expect(signInWithGoogle).not.toHaveBeenCalled();

    const id = screen.getByPlaceholderText("Paste your Client ID here...");
    const secret = screen.getByPlaceholderText("Paste your Client Secret here...");
    const save = () => button("Save & Continue") as HTMLButtonElement;
    // Blank values, spaces included, cannot be saved.
    fireEvent.change(id, { target: { value: "   " } });
    fireEvent.change(secret, { target: { value: "s3cret" } });
    expect(save().disabled).toBe(true);
    fireEvent.change(id, { target: { value: "  123.apps.example  " } });
    fireEvent.change(secret, { target: { value: "  " } });
    expect(save().disabled).toBe(true);
    fireEvent.change(secret, { target: { value: " s3cret " } });
    expect(save().disabled).toBe(false);

    fireEvent.click(save());
    await waitFor(() => expect(title()).toBe("Add Gmail account"));
    expect(await getSetting("google_client_id")).toBe("123.apps.example");
    const raw = (await (await getDb()).select<{ value: string }>("SELECT value FROM settings WHERE key = 'google_client_secret'"))[0];
    expect(raw?.value).not.toContain("s3cret");
    expect(await getSecureSetting("google_client_secret")).toBe("s3cret");
    expect((button("Sign in with Google") as HTMLButtonElement).disabled).toBe(false);
    expect(onClose).not.toHaveBeenCalled();

    signInWithGoogle.mockResolvedValueOnce({ tokens: TOKENS, userInfo: { email: "ann@gmail.test", name: "Ann" } });
    fireEvent.click(button("Sign in with Google"));
    await screen.findByRole("dialog", { name: "Choose how Dariv should sync locally" });
    expect(signInWithGoogle.mock.calls).toEqual([["123.apps.example", "s3cret"]]);
  });

  it("opens the form when the sign-in reports the missing secret, and its Cancel closes the whole dialog", async () => {
    await setSetting("google_client_id", "123.apps.example");
    const { onClose } = open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    await screen.findByRole("dialog", { name: "Google API Setup" });
    expect(signInWithGoogle.mock.calls).toEqual([["123.apps.example", ""]]);
    expect(loggedAs("Add account error:")).toBe(1);

    fireEvent.click(button("Cancel"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps a failed save's values in the form and only re-enables the button", async () => {
    open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    await screen.findByRole("dialog", { name: "Google API Setup" });
    fireEvent.change(screen.getByPlaceholderText("Paste your Client ID here..."), { target: { value: "id-1" } });
    fireEvent.change(screen.getByPlaceholderText("Paste your Client Secret here..."), { target: { value: "sec-1" } });
    // The settings table is gone: the first write fails.
    await (await getDb()).execute("ALTER TABLE settings RENAME TO settings_away");
    fireEvent.click(button("Save & Continue"));
    await waitFor(() => expect((button("Save & Continue") as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByRole("dialog", { name: "Google API Setup" })).toBeTruthy();
    expect((screen.getByPlaceholderText("Paste your Client ID here...") as HTMLInputElement).value).toBe("id-1");
    expect(document.body.textContent).not.toMatch(/no such table/);
  });

  it("cannot be pressed twice while signing in, then stores the account with the chosen scope", async () => {
    await setSetting("google_client_id", "123.apps.example");
    const sign = held<google.GoogleSignInResult>();
    signInWithGoogle.mockReturnValueOnce(sign.promise);
    const { onSuccess } = open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    const waiting = await screen.findByRole("button", { name: /Waiting…/ });
    expect((waiting as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".v2-addacc-waiting")?.textContent).toContain("Waiting for Google sign-in…");
    fireEvent.click(waiting);
    expect(signInWithGoogle).toHaveBeenCalledTimes(1);

    const before = Math.floor(Date.now() / 1000);
    // No refresh token (a repeated consent), a picture.
    await act(async () =>
      sign.resolve({ tokens: TOKENS, userInfo: { email: "ann@gmail.test", name: "Ann", picture: "https://img.test/a.png" } }),
    );
    fireEvent.click(await screen.findByRole("button", { name: /^All email/ }));
    fireEvent.click(button("Continue"));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));

    const row = await getAccountByEmail("ann@gmail.test");
    expect(row).toMatchObject({
      display_name: "Ann",
      avatar_url: "https://img.test/a.png",
      provider: "gmail_api",
      auth_method: "oauth",
      access_token: "ya29.token",
      refresh_token: "",
      local_sync_scope: "all",
      oauth_provider: null,
      imap_host: null,
    });
    expect(row?.token_expires_at).toBeGreaterThanOrEqual(before + 3599);
    expect(useAccountStore.getState().accounts.at(-1)).toEqual({
      id: row?.id,
      email: "ann@gmail.test",
      displayName: "Ann",
      avatarUrl: "https://img.test/a.png",
      isActive: true,
      provider: "gmail_api",
    });
  });

  it("stores NULL for a missing name and picture", async () => {
    await setSetting("google_client_id", "123.apps.example");
    signInWithGoogle.mockResolvedValueOnce({ tokens: { ...TOKENS, refresh_token: "1//rt" }, userInfo: { email: "bo@gmail.test", name: "" } });
    const { onSuccess } = open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    expect(await getAccountByEmail("bo@gmail.test")).toMatchObject({
      display_name: null,
      avatar_url: null,
      refresh_token: "1//rt",
      local_sync_scope: "inbox",
    });
  });

  it("shows any other sign-in failure as it came and offers the button again", async () => {
    await setSetting("google_client_id", "123.apps.example");
    signInWithGoogle.mockRejectedValueOnce("OAuth timed out — please try again");
    open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    await waitFor(() => expect(errorBox()).toBe("OAuth timed out — please try again"));
    expect((button("Sign in with Google") as HTMLButtonElement).disabled).toBe(false);
    expect(loggedAs("Add account error:")).toBe(1);
  });

  it("drops the sign-in when storing fails, showing the database's text; the store keeps what it had", async () => {
    await setSetting("google_client_id", "123.apps.example");
    await (await getDb()).execute("INSERT INTO accounts (id, email) VALUES ('old', 'ann@gmail.test')");
    const existing = { id: "old", email: "ann@gmail.test", displayName: null, avatarUrl: null, isActive: true, provider: "gmail_api" };
    useAccountStore.setState({ accounts: [existing], activeAccountId: "old" });
    signInWithGoogle.mockResolvedValueOnce({ tokens: TOKENS, userInfo: { email: "ann@gmail.test", name: "Ann" } });
    const { onSuccess } = open();
    fireEvent.click(button(/^Google \(Gmail\)/));
    fireEvent.click(button("Sign in with Google"));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(errorBox()).toMatch(/UNIQUE constraint failed: accounts\.email/));
    expect(title()).toBe("Add Gmail account");
    expect(useAccountStore.getState().accounts).toEqual([existing]);
    expect(onSuccess).not.toHaveBeenCalled();
    expect(loggedAs("Gmail finalize error:")).toBe(1);
  });
});
