/**
 * Reading a message's List-Unsubscribe headers. Apart from the unsubscribing itself, so the view
 * that offers the button can ask what the headers allow without loading the rest.
 */

export interface UnsubscribeHeaders {
  httpUrl: string | null;
  mailtoAddress: string | null;
  hasOneClick: boolean;
}

const BRACKETED = /<([^<>]*)>/g;

/** Schemes are matched in lower case only, as the offered button matches them. */
export function parseUnsubscribeHeaders(listUnsubscribe: string | null, listUnsubscribePost: string | null): UnsubscribeHeaders {
  const entries = listUnsubscribe ? Array.from(listUnsubscribe.matchAll(BRACKETED), (m) => m[1] ?? "") : [];
  const httpUrl = entries.find((e) => e.startsWith("http://") || e.startsWith("https://")) ?? null;
  const mailto = entries.find((e) => e.startsWith("mailto:"));
  return {
    httpUrl,
    mailtoAddress: mailto === undefined ? null : mailto.slice("mailto:".length),
    hasOneClick: (listUnsubscribePost ?? "").toLowerCase().includes("list-unsubscribe=one-click"),
  };
}
