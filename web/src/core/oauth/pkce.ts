/** Proof key and state values of an authorisation-code sign-in. */

/** Base64 with the URL-safe alphabet and no padding, as PKCE and the state parameter use it. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// 32 bytes give 43 characters: inside the 43–128 the verifier must have, and as much entropy as
// either value needs to be unguessable.
function randomToken(): string {
  return base64UrlEncode(crypto.getRandomValues(new Uint8Array(32)));
}

export function createCodeVerifier(): string {
  return randomToken();
}

/** The S256 challenge: SHA-256 of the verifier's text, base64url without padding. */
export async function createCodeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64UrlEncode(new Uint8Array(digest));
}

export function createState(): string {
  return randomToken();
}
