/**
 * The cloud account block and the early-updates switch against the cloud peer's REST paths, with
 * the signed-in user kept in a real settings database.
 */
import { act, cleanup, fireEvent, render as plainRender, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getSetting } from "../../core/settings/settings";
import { CatalogueProvider } from "../../locales";
import { getCloudToken } from "../../services/cloud/accountApi";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import { jsonReply, useCloudPeer, type PeerReply } from "../../testing/cloudPeer";
import { useSqliteHost } from "../../testing/harness";
import { CloudAccountBlock, EarlyUpdatesSwitch } from "./CloudAccountBlock";

useSqliteHost({ migrated: true });
const cloud = useCloudPeer();
const EMAIL = "ann@example.org";
const render = (ui: ReactElement) => plainRender(ui, { wrapper: CatalogueProvider });

let token: string;
beforeEach(async () => {
  token = cloud().signIn(EMAIL);
  await useCloudUserStore.getState().setUser({ id: "u1", email: EMAIL, displayName: "Ann Lind" });
});
afterEach(() => {
  cleanup();
  useCloudUserStore.setState({ user: null, loading: true });
});

const requests = (line: string) => cloud().http.filter((r) => `${r.method} ${r.url}` === line);
const dropped: PeerReply = { status: 0, drop: true };

async function expectSignedOut(): Promise<void> {
  await waitFor(() => expect(useCloudUserStore.getState().user).toBeNull());
  expect(getCloudToken()).toBeNull();
  expect(await getSetting("dariv_account")).toBe("");
}

describe("the cloud account block", () => {
  it("shows only its head when nobody is signed in, and the address as the name without a display name", async () => {
    await act(() => useCloudUserStore.getState().clearUser());
    const { unmount } = render(<CloudAccountBlock />);
    expect(screen.getByText("Dariv account")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Log out" })).toBeNull();
    expect(screen.queryByText("Sign out all other devices")).toBeNull();
    unmount();
    await act(() => useCloudUserStore.getState().setUser({ id: "u1", email: EMAIL, displayName: "" }));
    render(<CloudAccountBlock />);
    expect(screen.getAllByText(EMAIL)).toHaveLength(2);
  });

  it('"Yes, sign them out" pressed twice sends one request, and the returned token replaces ours', async () => {
    render(<CloudAccountBlock />);
    fireEvent.click(screen.getByText("Sign out all other devices"));
    const yes = screen.getByRole("button", { name: "Yes, sign them out" });
    fireEvent.click(yes);
    fireEvent.click(yes);
    await screen.findByText("All other devices have been signed out.");
    expect(requests("POST /sign-out-all")).toHaveLength(1);
    const fresh = getCloudToken();
    expect(fresh).not.toBe(token);
    expect(cloud().tokens.has(fresh ?? "")).toBe(true);
  });

  it.each([
    ["an answer without a token", jsonReply({ ok: true })],
    ["a refusal", jsonReply({ ok: false })],
    ["a lost connection", dropped],
  ])("sign-out-all with %s keeps our token and goes back to the first button", async (_name, reply) => {
    cloud().answer("POST /sign-out-all", reply);
    render(<CloudAccountBlock />);
    fireEvent.click(screen.getByText("Sign out all other devices"));
    fireEvent.click(screen.getByRole("button", { name: "Yes, sign them out" }));
    await screen.findByText("Sign out all other devices");
    expect(getCloudToken()).toBe(token);
    fireEvent.click(screen.getByText("Sign out all other devices"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Sign out all other devices")).toBeTruthy();
  });

  it.each([
    ["answering", null],
    ["down", dropped],
  ])("log out with the service %s signs out here", async (_name, reply) => {
    if (reply) cloud().answer("POST /logout", reply);
    render(<CloudAccountBlock />);
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    expect(screen.getByRole("dialog", { name: "Log out of Dariv" }).textContent).toContain(EMAIL);
    fireEvent.click(screen.getAllByRole("button", { name: "Log out" }).at(-1) as HTMLElement);
    await expectSignedOut();
    expect(requests("POST /logout")).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("deletes the account only once the service confirms it", async () => {
    cloud().answer("DELETE /me", jsonReply({ ok: true }));
    render(<CloudAccountBlock />);
    fireEvent.click(screen.getByRole("button", { name: "Delete account" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    await expectSignedOut();
    expect(requests("DELETE /me")).toHaveLength(1);
  });

  it.each([
    ["refuses", jsonReply({ ok: false, message: "Account locked" }), "Error: Account locked"],
    ["fails", jsonReply({ error: "internal" }, 500), "Error: internal"],
    ["cannot be reached", dropped, "Error: "],
  ])("a deletion the service %s keeps the dialog open and the user signed in", async (_name, reply, shown) => {
    cloud().answer("DELETE /me", reply);
    render(<CloudAccountBlock />);
    fireEvent.click(screen.getByRole("button", { name: "Delete account" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete permanently" }));
    const error = await screen.findByText((text) => text.startsWith("Error: "));
    expect(error.textContent?.startsWith(shown)).toBe(true);
    expect(getCloudToken()).toBe(token);
    expect(useCloudUserStore.getState().user?.email).toBe(EMAIL);
    expect((screen.getByRole("button", { name: "Delete permanently" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the early-updates switch", () => {
  const theSwitch = () => screen.getByRole("switch", { name: "Early Updates" }) as HTMLButtonElement;
  const settled = () => waitFor(() => expect(theSwitch().disabled).toBe(false));

  it.each([
    ["early_access true", jsonReply({ user: { early_access: true } }), "true"],
    ['early_access "true"', jsonReply({ user: { early_access: "true" } }), "false"],
    ["no user", jsonReply({ ok: true }), "false"],
    ["a failure", dropped, "false"],
  ])("is on only for a reply with %s", async (_name, reply, checked) => {
    cloud().answer("GET /me", reply);
    render(<EarlyUpdatesSwitch />);
    expect(theSwitch().disabled).toBe(true);
    await settled();
    expect(theSwitch().getAttribute("aria-checked")).toBe(checked);
    expect(theSwitch().classList.contains("is-on")).toBe(checked === "true");
  });

  it("sends the new value, keeps it when taken, and two quick clicks send one request", async () => {
    render(<EarlyUpdatesSwitch />);
    await settled();
    fireEvent.click(theSwitch());
    fireEvent.click(theSwitch());
    expect(theSwitch().getAttribute("aria-checked")).toBe("true");
    await settled();
    expect(requests("POST /early-access").map((r) => JSON.parse(r.body) as unknown)).toEqual([{ enabled: true }]);
    expect(theSwitch().getAttribute("aria-checked")).toBe("true");
    expect(cloud().accounts.get(EMAIL)?.earlyAccess).toBe(true);
  });

  it.each([
    ["ok false", jsonReply({ ok: false })],
    ["no ok", jsonReply({})],
    ["a lost connection", dropped],
  ])("goes back on %s", async (_name, reply) => {
    cloud().answer("POST /early-access", reply);
    render(<EarlyUpdatesSwitch />);
    await settled();
    fireEvent.click(theSwitch());
    expect(theSwitch().getAttribute("aria-checked")).toBe("true");
    await settled();
    expect(theSwitch().getAttribute("aria-checked")).toBe("false");
  });
});
