/**
 * Signatures and automatic replies through `dariv-hostd`: signatures made in the section and what
 * a new mail and a reply get from them; automatic replies set and read back against the Graph and
 * Gmail peers, a refusal of the scope shown as a sign-in problem.
 */
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getAllAccounts, insertAccount, type NewAccount } from "../../core/accounts/accounts";
import { getAutoInsertSignature, getSignaturesForAccount } from "../../core/data/signatures";
import { CatalogueProvider } from "../../locales";
import { clearGmailClientsForTests } from "../../services/google/gmailClients";
import { toAccountSummary, useAccountStore } from "../../stores/accountStore";
import { migratedHostd, useDbPeer } from "../../testing/dbPeers";
import { useGmailPeer, useGoogleOrigins } from "../../testing/gmailPeer";
import { graphErrorReply, tokenFor, useGraphPeer, useGraphRoots } from "../../testing/graphPeer";
import { gmailErrorReply } from "../../testing/gmailPeer";
import { OutOfOfficeEditor } from "./OutOfOfficeEditor";
import { SignatureManager } from "./SignatureManager";

const graph = useGraphPeer();
const gmail = useGmailPeer();
useDbPeer(() => migratedHostd());

beforeEach(() => {
  graph().reset();
  graph().standardFolders();
  useGraphRoots(graph());
  gmail().reset();
  useGoogleOrigins(gmail());
  clearGmailClientsForTests();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
  useAccountStore.setState({ accounts: [], activeAccountId: null });
});

async function account(a: NewAccount): Promise<void> {
  await insertAccount(a);
  useAccountStore.getState().setAccounts((await getAllAccounts()).map(toAccountSummary), a.id);
}

const show = (ui: React.ReactElement) => render(<CatalogueProvider>{ui}</CatalogueProvider>);
const theSwitch = () => screen.getByRole("switch", { name: "Send automatic replies" });

describe("signatures", () => {
  it('made the default with "In new emails only" go into a new mail and not into a reply', async () => {
    await account({ id: "a", email: "a@x.se", provider: "imap" });
    show(<SignatureManager accountId="a" />);
    await screen.findByText("No signatures yet");
    fireEvent.click(screen.getByRole("button", { name: "New signature" }));
    fireEvent.change(screen.getByPlaceholderText("Work"), { target: { value: "Work" } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "new" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Work");
    const [sig] = await getSignaturesForAccount("a");
    expect(sig).toMatchObject({ name: "Work", is_default: 1, is_active: 1, auto_insert: "new" });
    expect((await getAutoInsertSignature("a", "new"))?.id).toBe(sig?.id);
    expect(await getAutoInsertSignature("a", "reply")).toBeNull();

    // Switched off, it goes in nowhere; deleted after a confirmation, it is gone.
    fireEvent.click(screen.getByRole("checkbox", { name: "Active" }));
    await waitFor(async () => expect((await getSignaturesForAccount("a"))[0]?.is_active).toBe(0));
    expect(await getAutoInsertSignature("a", "new")).toBeNull();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await screen.findByText("No signatures yet");
    expect(await getSignaturesForAccount("a")).toEqual([]);
  });
});

describe("automatic replies", () => {
  it("of a Microsoft 365 account are set and read back", async () => {
    await account({ id: "o", email: "o@contoso.test", provider: "office365_api", accessToken: tokenFor("o") });
    const view = show(<OutOfOfficeEditor accountId="o" />);
    await waitFor(() => expect(theSwitch().getAttribute("aria-checked")).toBe("false"));
    fireEvent.click(theSwitch());
    fireEvent.change(screen.getByLabelText("Message inside your organisation"), { target: { value: "Away until Monday" } });
    fireEvent.change(screen.getByLabelText("Message outside your organisation"), { target: { value: "I am away" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved");
    expect(graph().mailboxSettings.automaticRepliesSetting).toMatchObject({
      status: "alwaysEnabled",
      externalAudience: "all",
      internalReplyMessage: expect.stringContaining("Away until Monday"),
      externalReplyMessage: expect.stringContaining("I am away"),
    });
    view.unmount();
    show(<OutOfOfficeEditor accountId="o" />);
    await waitFor(() => expect(theSwitch().getAttribute("aria-checked")).toBe("true"));
    expect((screen.getByLabelText("Message inside your organisation") as HTMLTextAreaElement).value).toBe("Away until Monday");
  });

  it("of a Gmail account are set and read back", async () => {
    const tokens = gmail().auth.newTokens();
    await account({ id: "g", email: gmail().email, provider: "gmail_api", accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    const view = show(<OutOfOfficeEditor accountId="g" />);
    await waitFor(() => expect(theSwitch().getAttribute("aria-checked")).toBe("false"));
    fireEvent.click(theSwitch());
    fireEvent.change(screen.getByLabelText("Subject"), { target: { value: "Out" } });
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Back on Monday" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Reply to my contacts only" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved");
    expect(gmail().vacation).toMatchObject({
      enableAutoReply: true,
      responseSubject: "Out",
      responseBodyHtml: expect.stringContaining("Back on Monday"),
      restrictToContacts: true,
    });
    view.unmount();
    show(<OutOfOfficeEditor accountId="g" />);
    await waitFor(() => expect(theSwitch().getAttribute("aria-checked")).toBe("true"));
    expect((screen.getByLabelText("Subject") as HTMLInputElement).value).toBe("Out");
    expect((screen.getByRole("checkbox", { name: "Reply to my contacts only" }) as HTMLInputElement).checked).toBe(true);
  });

  it.each([
    ["Microsoft 365", "office365_api"],
    ["Gmail", "gmail_api"],
  ])("of %s refused for lack of permission are shown as a sign-in problem", async (_name, provider) => {
    if (provider === "office365_api") {
      graph().answer(/mailboxSettings/, graphErrorReply(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again."));
      await account({ id: "o", email: "o@contoso.test", provider, accessToken: tokenFor("o") });
    } else {
      gmail().answer(/vacation/, gmailErrorReply(403, "Request had insufficient authentication scopes.", "insufficientPermissions"));
      const tokens = gmail().auth.newTokens();
      await account({ id: "o", email: gmail().email, provider, accessToken: tokens.accessToken, refreshToken: tokens.refreshToken, tokenExpiresAt: 4_000_000_000 });
    }
    show(<OutOfOfficeEditor accountId="o" />);
    await screen.findByText("Dariv has no permission for the automatic replies. Re-authorize the account under Account.");
  });

  it("of an IMAP account are not offered", async () => {
    await account({ id: "i", email: "i@x.se", provider: "imap" });
    const { container } = show(<OutOfOfficeEditor accountId="i" />);
    expect(within(container).getByText(/^Out of Office is not available for this account\./)).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
  });
});
