import { MICROSOFT_LOGIN_ORIGIN, OUTLOOK_RESOURCE_ORIGIN, YAHOO_LOGIN_ORIGIN } from "./oauthConfig";

export interface OAuthProviderConfig {
  id: string;
  name: string;
  authUrl: string;
  tokenUrl: string;
  scopes: string[];
  /** Absent when the identity is read from the ID token instead. */
  userInfoUrl?: string;
  usePkce: boolean;
}

export const OAUTH_CALLBACK_PORT = 17248;

export const oauthProviders: Readonly<Record<"microsoft" | "yahoo", OAuthProviderConfig>> = {
  microsoft: {
    id: "microsoft",
    name: "Microsoft",
    authUrl: `${MICROSOFT_LOGIN_ORIGIN}/common/oauth2/v2.0/authorize`,
    tokenUrl: `${MICROSOFT_LOGIN_ORIGIN}/common/oauth2/v2.0/token`,
    scopes: [
      "Mail.Read",
      "Mail.ReadWrite",
      "Mail.Send",
      "MailboxSettings.ReadWrite",
      "Calendars.ReadWrite",
      "User.ReadBasic.All",
      "People.Read",
      // IMAP and SMTP belong to the Exchange resource, not to Graph: only the resource-URL form
      // gets a token that the mail servers accept.
      `${OUTLOOK_RESOURCE_ORIGIN}/IMAP.AccessAsUser.All`,
      `${OUTLOOK_RESOURCE_ORIGIN}/SMTP.Send`,
      "offline_access",
    ],
    usePkce: true,
  },
  yahoo: {
    id: "yahoo",
    name: "Yahoo",
    authUrl: `${YAHOO_LOGIN_ORIGIN}/oauth2/request_auth`,
    tokenUrl: `${YAHOO_LOGIN_ORIGIN}/oauth2/get_token`,
    scopes: ["mail-r", "mail-w", "openid", "sdps-r"],
    userInfoUrl: `${YAHOO_LOGIN_ORIGIN}/openid/v1/userinfo`,
    usePkce: true,
  },
};

export function getOAuthProvider(id: string): OAuthProviderConfig | null {
  // Named ids, not a key lookup: "toString" or "__proto__" from a damaged row must find nothing.
  return id === "microsoft" || id === "yahoo" ? oauthProviders[id] : null;
}
