import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { setBridgeForTests } from "../../host";
import { FakeBridge } from "../../host/fakeBridge";
import { fetchOAuthUserInfo, runOAuthFlow, type TokenExchangeResult } from "./oauthFlow";
import { getOAuthProvider, oauthProviders, type OAuthProviderConfig } from "./oauthProviders";
import { base64UrlEncode } from "./pkce";

const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;

const tokens = (over: Partial<TokenExchangeResult> = {}): TokenExchangeResult => ({
  access_token: "at-1",
  refresh_token: "rt-1",
  expires_in: 3600,
  token_type: "Bearer",
  scope: null,
  id_token: null,
  ...over,
});

const jwt = (claims: unknown) =>
  `${base64UrlEncode(new TextEncoder().encode('{"alg":"none"}'))}.${base64UrlEncode(
    new TextEncoder().encode(JSON.stringify(claims)),
  )}.sig`;

interface UserInfoAnswer {
  status: number;
  body: string;
}

/**
 * A bridge that answers the sign-in's host commands: the loopback server "receives" the redirect
 * with the state it was bound with, and the host's HTTP service answers the user-information
 * request with `userInfo`.
 */
function signInBridge(options: { userInfo?: UserInfoAnswer } = {}) {
  const bridge = new FakeBridge();
  let boundState = "";
  bridge
    .handle("oauth_bind_server", (args) => {
      boundState = (args as { state: string }).state;
      return { server_id: 7, port: 17250 };
    })
    .handle("oauth_wait_result", () => ({ code: "c0de", state: boundState }))
    .handle("oauth_exchange_token", () => tokens({ id_token: jwt({ upn: "me@corp.test", name: "Me" }) }));
  const answer = options.userInfo ?? { status: 200, body: "{}" };
  let bodySent = false;
  bridge
    .handle("plugin:http|fetch", () => 1)
    .handle("plugin:http|fetch_send", (args) => ({
      status: answer.status,
      statusText: "",
      url: (bridge.calls.find((c) => c.name === "plugin:http|fetch")?.args as { url: string }).url,
      headers: [["content-type", "application/json"]],
      rid: (args as { rid: number }).rid,
    }))
    .handle("plugin:http|fetch_read_body", () => {
      if (bodySent) return null;
      bodySent = true;
      return { data: Buffer.from(answer.body).toString("base64") };
    });
  setBridgeForTests(bridge);
  return bridge;
}

const argsOf = (bridge: FakeBridge, name: string) => bridge.calls.find((c) => c.name === name)?.args as Record<string, unknown>;

describe("the provider table", () => {
  it("knows microsoft and yahoo only, with the scopes in the order they are asked for", () => {
    expect(getOAuthProvider("microsoft")).toBe(oauthProviders.microsoft);
    expect(getOAuthProvider("yahoo")).toBe(oauthProviders.yahoo);
    for (const id of ["google", "Microsoft", "", "toString", "__proto__"]) expect(getOAuthProvider(id)).toBeNull();

    expect(oauthProviders.microsoft).toMatchObject({
      authUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
      tokenUrl: "https://login.microsoftonline.com/common/oauth2/v2.0/token",
      usePkce: true,
      scopes: [
        "Mail.Read",
        "Mail.ReadWrite",
        "Mail.Send",
        "MailboxSettings.ReadWrite",
        "Calendars.ReadWrite",
        "User.ReadBasic.All",
        "People.Read",
        "https://outlook.office.com/IMAP.AccessAsUser.All",
        "https://outlook.office.com/SMTP.Send",
        "offline_access",
      ],
    });
    expect(oauthProviders.microsoft.userInfoUrl).toBeUndefined();
    expect(oauthProviders.yahoo).toEqual({
      id: "yahoo",
      name: "Yahoo",
      authUrl: "https://api.login.yahoo.com/oauth2/request_auth",
      tokenUrl: "https://api.login.yahoo.com/oauth2/get_token",
      scopes: ["mail-r", "mail-w", "openid", "sdps-r"],
      userInfoUrl: "https://api.login.yahoo.com/openid/v1/userinfo",
      usePkce: true,
    });
  });
});

describe("runOAuthFlow", () => {
  it.each<[string, string | undefined, string | null]>([
    ["microsoft", undefined, null],
    ["microsoft", "", null],
    ["yahoo", "s3cret", "s3cret"],
  ])("signs in with %s (client secret %j) through the host and the opener", async (id, secret, sentSecret) => {
    const provider = getOAuthProvider(id) as OAuthProviderConfig;
    const bridge = signInBridge({ userInfo: { status: 200, body: '{"email":"y@yahoo.test","nickname":"Yo"}' } });

    const result = await runOAuthFlow(provider, "client-1", secret);

    // The wait is registered before the browser gets the URL, and nothing else runs in between.
    expect(bridge.calls.slice(0, 4).map((c) => c.name)).toEqual([
      "oauth_bind_server",
      "oauth_wait_result",
      "plugin:opener|open_url",
      "oauth_exchange_token",
    ]);
    const bind = argsOf(bridge, "oauth_bind_server");
    expect(bind.preferredPort).toBe(17248);
    expect(bind.state).toMatch(BASE64URL_43);
    expect(argsOf(bridge, "oauth_wait_result")).toEqual({ serverId: 7 });

    const url = new URL(argsOf(bridge, "plugin:opener|open_url").url as string);
    expect(`${url.origin}${url.pathname}`).toBe(provider.authUrl);
    const query = [...url.searchParams.entries()];
    const exchange = argsOf(bridge, "oauth_exchange_token");
    const verifier = exchange.codeVerifier as string;
    expect(verifier).toMatch(BASE64URL_43);
    expect(verifier).not.toBe(bind.state);
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const microsoft = id === "microsoft";
    expect(query).toEqual([
      ["client_id", "client-1"],
      ["redirect_uri", "http://localhost:17250"],
      ["response_type", "code"],
      ["scope", provider.scopes.join(" ")],
      ["state", bind.state],
      ["code_challenge", challenge],
      ["code_challenge_method", "S256"],
      ...(microsoft ? [["prompt", "select_account"], ["response_mode", "query"]] : []),
    ]);
    // Form encoding, as a provider parses it: spaces as "+", the redirect's colon and slashes escaped.
    expect(url.search).toContain("redirect_uri=http%3A%2F%2Flocalhost%3A17250&");
    expect(url.search).toContain(`scope=${provider.scopes[0]}+`);

    expect(exchange).toEqual({
      tokenUrl: provider.tokenUrl,
      code: "c0de",
      clientId: "client-1",
      redirectUri: "http://localhost:17250",
      codeVerifier: verifier,
      clientSecret: sentSecret,
      scope: microsoft ? provider.scopes.join(" ") : null,
    });
    expect(result.tokens.access_token).toBe("at-1");
    expect(result.userInfo).toEqual(microsoft ? { email: "me@corp.test", name: "Me" } : { email: "y@yahoo.test", name: "Yo" });
  });

  it("makes new state and verifier for every sign-in", async () => {
    const bridge = signInBridge();
    await runOAuthFlow(oauthProviders.microsoft, "c");
    await runOAuthFlow(oauthProviders.microsoft, "c");
    const states = bridge.calls.filter((c) => c.name === "oauth_bind_server").map((c) => (c.args as { state: string }).state);
    const verifiers = bridge.calls
      .filter((c) => c.name === "oauth_exchange_token")
      .map((c) => (c.args as { codeVerifier: string }).codeVerifier);
    expect(new Set([...states, ...verifiers]).size).toBe(4);
  });

  it.each<[string, (b: FakeBridge) => void, unknown, string[]]>([
    [
      "a redirect whose state differs",
      (b) => b.handle("oauth_wait_result", () => ({ code: "c0de", state: "forged" })),
      new Error("OAuth state mismatch — possible CSRF attack. Please try again."),
      ["oauth_bind_server", "oauth_wait_result", "plugin:opener|open_url"],
    ],
    [
      "the host's time-out",
      (b) => b.handle("oauth_wait_result", () => Promise.reject("OAuth timed out — please try again")),
      "OAuth timed out — please try again",
      ["oauth_bind_server", "oauth_wait_result", "plugin:opener|open_url"],
    ],
    [
      "a failed bind",
      (b) => b.handle("oauth_bind_server", () => Promise.reject("Failed to bind to any port")),
      "Failed to bind to any port",
      ["oauth_bind_server"],
    ],
    [
      "a refused exchange",
      (b) => b.handle("oauth_exchange_token", () => Promise.reject('Token exchange failed: {"error":"invalid_grant"}')),
      'Token exchange failed: {"error":"invalid_grant"}',
      ["oauth_bind_server", "oauth_wait_result", "plugin:opener|open_url", "oauth_exchange_token"],
    ],
  ])("fails on %s with its text unchanged", async (_label, arrange, expected, calls) => {
    const bridge = signInBridge();
    arrange(bridge);
    const outcome = await runOAuthFlow(oauthProviders.microsoft, "c").then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(outcome).toEqual(expected);
    expect(bridge.calls.map((c) => c.name)).toEqual(calls);
  });

  it("passes the opener's refusal on, and the abandoned wait never surfaces", async () => {
    const bridge = signInBridge();
    let endWait: (reason: string) => void = () => undefined;
    bridge
      .handle("oauth_wait_result", () => new Promise((_resolve, reject) => (endWait = reject)))
      .handle("plugin:opener|open_url", () => Promise.reject("url not allowed"));
    await expect(runOAuthFlow(oauthProviders.yahoo, "c")).rejects.toBe("url not allowed");
    // The host's deadline ends the wait later; an unhandled rejection would fail this test run.
    endWait("OAuth timed out — please try again");
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(bridge.calls.map((c) => c.name)).not.toContain("oauth_exchange_token");
  });
});

describe("fetchOAuthUserInfo", () => {
  describe("for microsoft, from the ID token", () => {
    const none = { email: "", name: "" };
    it.each<[string, Partial<TokenExchangeResult>, { email: string; name: string }]>([
      ["upn before the others", { id_token: jwt({ email: "e@x.se", upn: "u@x.se", name: "Ulla" }) }, { email: "u@x.se", name: "Ulla" }],
      ["unique_name, name from the address", { id_token: jwt({ unique_name: "kim@x.se" }) }, { email: "kim@x.se", name: "kim" }],
      ["an empty claim skipped", { id_token: jwt({ upn: "", preferred_username: "p@x.se" }) }, { email: "p@x.se", name: "p" }],
      ["a non-text claim skipped", { id_token: jwt({ upn: 42, email: "e@x.se" }) }, { email: "e@x.se", name: "e" }],
      ["UTF-8 text", { id_token: jwt({ email: "åsa@x.se", name: "Åsa Öberg" }) }, { email: "åsa@x.se", name: "Åsa Öberg" }],
      ["the access token when there is no ID token", { access_token: jwt({ preferred_username: "at@x.se" }) }, { email: "at@x.se", name: "at" }],
      ["none of the four claims", { id_token: jwt({ sub: "123", oid: "abc" }) }, none],
      ["a token without a second part", { id_token: "not-a-jwt" }, none],
      ["a second part that is not base64", { id_token: "a.!!!.c" }, none],
      ["a second part that is not JSON", { id_token: `a.${base64UrlEncode(new TextEncoder().encode("{oops"))}.c` }, none],
      ["claims that are not an object", { id_token: jwt(null) }, none],
      ["no token at all", { access_token: "" }, none],
    ])("%s", async (_label, over, expected) => {
      const bridge = signInBridge();
      expect(await fetchOAuthUserInfo(oauthProviders.microsoft, tokens(over))).toEqual(expected);
      expect(bridge.calls).toEqual([]);
    });
  });

  const custom: OAuthProviderConfig = {
    id: "custom",
    name: "Custom",
    authUrl: "https://id.test/auth",
    tokenUrl: "https://id.test/token",
    scopes: ["openid"],
    userInfoUrl: "https://id.test/userinfo",
    usePkce: true,
  };

  it.each<[string, OAuthProviderConfig, string, Record<string, unknown>]>([
    ["yahoo with a name", oauthProviders.yahoo, '{"email":"a@yahoo.test","name":"Ann","nickname":"A","picture":"https://p/a.png"}', { email: "a@yahoo.test", name: "Ann", picture: "https://p/a.png" }],
    ["yahoo falling back to the nickname", oauthProviders.yahoo, '{"email":"a@yahoo.test","nickname":"A"}', { email: "a@yahoo.test", name: "A" }],
    ["yahoo with neither", oauthProviders.yahoo, "{}", { email: "", name: "" }],
    ["another provider, no nickname fallback", custom, '{"email":"c@id.test","nickname":"C"}', { email: "c@id.test", name: "" }],
  ])("reads %s through the host's HTTP service", async (_label, provider, body, expected) => {
    const bridge = signInBridge({ userInfo: { status: 200, body } });
    expect(await fetchOAuthUserInfo(provider, tokens())).toEqual(expected);
    const request = argsOf(bridge, "plugin:http|fetch");
    expect(request).toMatchObject({ method: "GET", url: provider.userInfoUrl, body: null });
    expect(request.headers).toEqual([["authorization", "Bearer at-1"]]);
  });

  it("fails with the answer's body on a refusal, and without an endpoint", async () => {
    signInBridge({ userInfo: { status: 401, body: '{"error":"invalid_token"}' } });
    await expect(fetchOAuthUserInfo(oauthProviders.yahoo, tokens())).rejects.toThrow(
      new Error('Failed to fetch user info: {"error":"invalid_token"}'),
    );
    const bridge = signInBridge();
    await expect(fetchOAuthUserInfo({ ...custom, userInfoUrl: undefined }, tokens())).rejects.toThrow(
      new Error("Provider custom has no user info endpoint"),
    );
    expect(bridge.calls).toEqual([]);
  });
});
