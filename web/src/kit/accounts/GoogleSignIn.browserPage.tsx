/**
 * The add-account dialog's page with the Google side reachable from the test: the proof key
 * helpers as Chromium runs them, the sign-in itself, and the re-authorisation with what it
 * replaces (the account's client and provider).
 */
import { createCodeChallenge, createCodeVerifier, createState } from "../../core/oauth/pkce";
import { getEmailProvider } from "../../services/emailProviders";
import { getGmailClient, reauthorizeAccount } from "../../services/google/gmailClients";
import { authorizeGoogleAccount } from "../../services/google/googleSignIn";
import "./AddAccountDialog.browserPage";

declare global {
  interface Window {
    googlePage: typeof googlePage;
  }
}

const held: { client?: unknown; provider?: unknown } = {};
const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

const googlePage = {
  challenge: (verifier: string) => createCodeChallenge(verifier),
  fresh: () => ({ verifier: createCodeVerifier(), state: createState() }),

  signIn: (clientId: string, secret: string | null) =>
    authorizeGoogleAccount(clientId, secret).then(
      (r) => ({ email: r.userInfo.email, refresh: r.tokens.refresh_token ?? null }),
      (e: unknown) => ({ error: text(e) }),
    ),

  /** Remembers the account's current client and provider, to tell later whether they were replaced. */
  async hold(accountId: string): Promise<void> {
    held.client = await getGmailClient(accountId);
    held.provider = await getEmailProvider(accountId);
  },

  async replaced(accountId: string): Promise<{ client: boolean; provider: boolean }> {
    return { client: (await getGmailClient(accountId)) !== held.client, provider: (await getEmailProvider(accountId)) !== held.provider };
  },

  reauthorize: (accountId: string, email: string) => reauthorizeAccount(accountId, email).then(() => "ok", text),
};
window.googlePage = googlePage;
