/**
 * The cloud sign-in screen against the cloud peer's account service: the address rule, the two
 * ways to the code, the code field and every failure text.
 */
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { getCloudToken } from "../../services/cloud/accountApi";
import { jsonReply, useCloudPeer } from "../../testing/cloudPeer";
import { CloudSignInScreen, codeDigits, plausibleAddress } from "./CloudSignInScreen";

const cloud = useCloudPeer();
beforeEach(() => activateCatalogue("en"));

const calls = () => cloud().http.map((r) => `${r.url} ${r.body}`);
const emailField = () => screen.getByLabelText("Email address") as HTMLInputElement;
const codeField = () => screen.getByPlaceholderText("000000") as HTMLInputElement;
const continueButton = () => screen.getByRole("button", { name: /Continue/ }) as HTMLButtonElement;
const bars = () => [...document.querySelectorAll("[data-step-bar]")].map((b) => `${b.getAttribute("data-step-bar")}:${b.getAttribute("data-filled")}`);

function open() {
  const onComplete = vi.fn();
  render(
    <CatalogueProvider>
      <CloudSignInScreen onComplete={onComplete} />
    </CatalogueProvider>,
  );
  return onComplete;
}

async function toCode(address: string, known: boolean) {
  if (known) cloud().issueToken(address);
  fireEvent.change(emailField(), { target: { value: address } });
  fireEvent.click(continueButton());
  if (!known) {
    await screen.findByText("Review and accept the terms");
    fireEvent.click(screen.getByLabelText(/I agree to the Dariv/));
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
  }
  await waitFor(() => expect(codeField()).toBeTruthy());
}

describe("the address", () => {
  it.each([
    ["ann@example", false],
    ["ann.example.org", false],
    ["a@b.c", true],
    // The service judges the rest; the rule looks for the two signs anywhere.
    [".@", true],
  ])("%s is plausible: %s", (address, ok) => expect(plausibleAddress(address)).toBe(ok));

  it.each(["ann@example", "ann.example.org"])("%s keeps Continue disabled and Enter does nothing", async (address) => {
    open();
    fireEvent.change(emailField(), { target: { value: address } });
    expect(continueButton().disabled).toBe(true);
    fireEvent.submit(emailField().form!);
    await new Promise((r) => setTimeout(r, 50));
    expect(cloud().http).toEqual([]);
  });

  it("is sent as typed, capitals and all", async () => {
    open();
    fireEvent.change(emailField(), { target: { value: "Ann@Example.ORG" } });
    fireEvent.click(continueButton());
    await waitFor(() => expect(calls()).toEqual(['/check-email {"email":"Ann@Example.ORG"}']));
  });
});

describe("the way to the code", () => {
  it("goes straight to the code for a known address, with two bars", async () => {
    open();
    await toCode("ann@example.org", true);
    expect(calls()).toEqual(['/check-email {"email":"ann@example.org"}', '/send-code {"email":"ann@example.org"}']);
    expect(screen.getByText("Welcome back")).toBeTruthy();
    expect(bars()).toEqual(["email:true", "code:true"]);
    // The field takes the focus a moment later, ready for the code from the mail.
    await waitFor(() => expect(document.activeElement).toBe(codeField()));
  });

  it("shows the terms to a new address and sends the code only after Create account", async () => {
    open();
    fireEvent.change(emailField(), { target: { value: "new@example.org" } });
    fireEvent.click(continueButton());
    await screen.findByText("Review and accept the terms");
    expect(bars()).toEqual(["email:true", "terms:true", "code:false"]);
    expect(calls()).toEqual(['/check-email {"email":"new@example.org"}']);
    const create = screen.getByRole("button", { name: "Create account" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/I agree to the Dariv/));
    fireEvent.click(create);
    await waitFor(() => expect(codeField()).toBeTruthy());
    expect(calls()[1]).toBe('/send-code {"email":"new@example.org"}');
    expect(screen.getByText("Enter your verification code")).toBeTruthy();
    expect(bars()).toEqual(["email:true", "terms:true", "code:true"]);
  });

  it("keeps the address on Change email, and a new address then meets the terms", async () => {
    open();
    await toCode("ann@example.org", true);
    fireEvent.click(screen.getByRole("button", { name: "Change email" }));
    expect(emailField().value).toBe("ann@example.org");
    fireEvent.change(emailField(), { target: { value: "other@example.org" } });
    fireEvent.click(continueButton());
    await screen.findByText("Review and accept the terms");
    expect(bars()).toHaveLength(3);
  });

  it("goes back from the terms to the address", async () => {
    open();
    fireEvent.change(emailField(), { target: { value: "new@example.org" } });
    fireEvent.click(continueButton());
    await screen.findByText("Review and accept the terms");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(emailField().value).toBe("new@example.org");
  });
});

describe("the code", () => {
  it.each([
    ["12-34 56 78", "123456"],
    ["1a2b3", "123"],
    ["", ""],
  ])("%j keeps %j", (typed, kept) => expect(codeDigits(typed)).toBe(kept));

  it("verifies a pasted code at six digits and hands the user on, with the token stored", async () => {
    const onComplete = open();
    await toCode("ann@example.org", true);
    cloud().answer("POST /verify", jsonReply({ ok: true, token: "tok-new", user: { id: "u-7", email: "ann@example.org" } }));
    fireEvent.change(codeField(), { target: { value: "12-34 56 78" } });
    expect(codeField().value).toBe("123456");
    await waitFor(() => expect(onComplete).toHaveBeenCalledWith({ id: "u-7", email: "ann@example.org" }));
    expect(calls().at(-1)).toBe('/verify {"email":"ann@example.org","code":"123456"}');
    expect(getCloudToken()).toBe("tok-new");
    expect(screen.getByText("Welcome!")).toBeTruthy();
  });

  it("signs in with the code the service sent", async () => {
    const onComplete = open();
    await toCode("ann@example.org", true);
    const code = cloud().accounts.get("ann@example.org")!.code!;
    fireEvent.change(codeField(), { target: { value: code } });
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(cloud().tokens.get(getCloudToken()!)?.email).toBe("ann@example.org");
  });

  it.each([
    { what: "a refused code", reply: { ok: false, message: "invalid_code" }, text: "invalid_code" },
    { what: "ok false without texts", reply: { ok: false }, text: "Request failed" },
    // Signing in without a session or without a user would leave the window signed in to nothing.
    { what: "a reply without a token", reply: { ok: true, user: { id: "u", email: "a@b.c" } }, text: "Request failed" },
    { what: "a reply without the user's id", reply: { ok: true, token: "t", user: { email: "a@b.c" } }, text: "Request failed" },
  ])("$what shows $text, empties the field and keeps the focus in it", async ({ reply, text }) => {
    const onComplete = open();
    await toCode("ann@example.org", true);
    cloud().answer("POST /verify", jsonReply(reply));
    fireEvent.change(codeField(), { target: { value: "000000" } });
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", text);
    expect(codeField().value).toBe("");
    expect(document.activeElement).toBe(codeField());
    expect(onComplete).not.toHaveBeenCalled();
    expect(getCloudToken()).toBeNull();
  });
});

describe("failures", () => {
  it.each([
    { what: "a refusal with a message", reply: jsonReply({ ok: false, message: "rate_limited" }), text: "rate_limited" },
    { what: "a refusal with an error", reply: jsonReply({ ok: false, error: "blocked" }), text: "blocked" },
    { what: "a refusal without text", reply: jsonReply({ ok: false }), text: "Request failed" },
    { what: "a lost connection", reply: { status: 0, drop: true }, text: "Something went wrong." },
  ])("Continue with $what shows $text and stays", async ({ reply, text }) => {
    open();
    cloud().answer("POST /check-email", reply);
    fireEvent.change(emailField(), { target: { value: "ann@example.org" } });
    fireEvent.click(continueButton());
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(emailField()).toBeTruthy();
  });

  it.each([
    { what: "a lost connection", reply: { status: 0, drop: true }, text: "Could not send again." },
    { what: "a refusal", reply: jsonReply({ ok: false, message: "too_soon" }), text: "too_soon" },
  ])("Send again with $what shows $text; the next attempt clears it", async ({ reply, text }) => {
    open();
    await toCode("ann@example.org", true);
    cloud().answer("POST /send-code", reply);
    fireEvent.click(screen.getByRole("button", { name: "Send again" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    fireEvent.click(screen.getByRole("button", { name: "Send again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await act(() => cloud().until(() => cloud().http.filter((r) => r.url === "/send-code").length === 3));
  });
});
